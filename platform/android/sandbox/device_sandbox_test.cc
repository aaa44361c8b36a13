/*
 * Checks the sandbox from two sides. The launcher tests start the binary as an ordinary host
 * process through RunOnHost and judge it by its exit status and output alone. The fixture tests
 * keep a DeviceSandbox open, run programs in it and compare what those programs see with what the
 * test sees from the host. A program that runs in the background is started first and then awaited
 * through a property, a log line or a file before its effect is trusted. Timing therefore hangs on
 * events, with a timeout only as the limit.
 */
#include <android-base/file.h>
#include <android-base/strings.h>
#include <cutils/sockets.h>
#include <device_sandbox/device_sandbox.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace qv_android {
namespace {

using namespace std::chrono_literals;

// The limit for one wait on a sandboxed program, passed as the timeout; a wait whose condition
// comes true earlier does not use it up.
constexpr auto kPatience = 60s;

// Runs argv on the host (outside any sandbox) and returns its output (with
// its error output too when with_errors) and, in *status, its exit status.
std::string RunOnHost(const std::vector<std::string>& argv, int* status = nullptr,
                      bool with_errors = false) {
  // When no pipe can be made, *status is left as it was, which is why callers that check it first
  // set it to a value no case expects.
  int fds[2];
  if (pipe(fds) != 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    if (with_errors) dup2(fds[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does no PATH search, so argv[0] has to be a path; a failed exec shows up as status
    // 127.
    execv(args[0], args.data());
    _exit(127);
  }
  // The parent must give up its own write end, or the read below would never see end of file.
  close(fds[1]);
  std::string out;
  // Reading comes before waitpid: a child that fills the pipe would block, and waiting for it
  // first would deadlock. The read lasts until the last holder of the write end is gone, which may
  // be a descendant of the child.
  android::base::ReadFdToString(fds[0], &out);
  close(fds[0]);
  int raw = 0;
  waitpid(pid, &raw, 0);
  // -1 stands for a child ended by a signal, which no exit status (0 to 255) can be mistaken for.
  if (status != nullptr) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

// The pid keeps names apart between test processes running at the same time; within one process
// the same stem gives the same name.
std::string Unique(const char* stem) { return stem + std::to_string(getpid()); }

// The launcher on its own, as a script would use it.
TEST(DeviceSandboxLauncherTest, RunsTheCommandDirectlyAndPassesItsStatus) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  // Status 125 comes from the launcher failing to exec, 2 from rejected options, and other values
  // from the command itself. Only standard output is compared, so the error and usage text of the
  // failing cases does not count, and their expected output is empty.
  const Case cases[] = {
      {"success", {"--", "true"}, 0, ""},
      {"failure status", {"--", "false"}, 1, ""},
      {"no shell: text stays text", {"--", "echo", "$HOME;", "`id`"}, 0, "$HOME; `id`\n"},
      {"options before the command", {"--proc-version", "V\n", "cat", "/proc/version"}, 0, "V\n"},
      {"sandbox environment", {"--", "printenv", "QV_PROPERTY_ROOT"}, 0, "/dev/__properties__\n"},
      {"preset property", {"--prop", "ro.x=1", "--", "cat", "/dev/__properties__/ro.x"}, 0, "1"},
      {"unknown command", {"--", "/no/such/program"}, 125, ""},
      {"no command", {"--selinux", "permissive"}, 2, ""},
      {"bad selinux mode", {"--selinux", "off", "--", "true"}, 2, ""},
      {"bind target climbing out", {"--bind", "/usr:/data/../x", "--", "true"}, 2, ""},
      {"bad property name", {"--prop", "a/b=1", "--", "true"}, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {QV_DEVICE_SANDBOX_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    int status = -1;
    EXPECT_EQ(RunOnHost(argv, &status), c.out);
    EXPECT_EQ(status, c.status);
  }
}

// What a person types to learn the options, or an option the launcher does
// not know, gets the usage and status 2, and runs nothing.
TEST(DeviceSandboxLauncherTest, HelpAndUnknownOptionsGetTheUsage) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* message;  // the line before the usage, if any
  };
  const Case cases[] = {
      {"--help", {"--help"}, ""},
      {"-h", {"-h"}, ""},
      {"--help before a command", {"--help", "--", "echo", "command-ran"}, ""},
      {"an unknown option", {"--frobnicate", "--", "echo", "command-ran"}, "device_sandbox: unknown option --frobnicate\n"},
      {"an unknown option after a known one", {"--hold", "-x"}, "device_sandbox: unknown option -x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {QV_DEVICE_SANDBOX_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    int status = -1;
    std::string out = RunOnHost(argv, &status, /*with_errors=*/true);
    EXPECT_EQ(status, 2);
    // rfind with position 0 can match only at the start, so this is a prefix test. With an empty
    // message the usage has to be the very first thing printed.
    EXPECT_EQ(out.rfind(std::string(c.message) + "usage: device_sandbox [options] -- COMMAND [ARG...]\n", 0), 0u)
        << out;
    EXPECT_EQ(out.find("command-ran"), std::string::npos) << out;
  }
}

// When the command ends, the launcher ends what it left running in the
// sandbox (here a process in a session of its own that still holds the
// output pipe, so without that the run would not end).
TEST(DeviceSandboxLauncherTest, EndsWhatTheCommandLeftRunning) {
  // The tag is both a valid sleep time and a mark to search for: with pid 4242 the command is
  // "sleep 1000.4242", far longer than the test and unlikely to match another process.
  const std::string tag = "1000." + std::to_string(getpid());
  int status = -1;
  // setsid -f forks and returns at once, so the command ends with status 0 while sleep lives on in
  // a new session.
  RunOnHost({QV_DEVICE_SANDBOX_PATH, "--", "setsid", "-f", "sleep", tag}, &status);
  EXPECT_EQ(status, 0);
  std::string pgrep = RunOnHost({"/usr/bin/pgrep", "-f", "sleep " + tag}, &status);
  // pgrep exits with 1 when nothing matched, so 1 is the good result here.
  EXPECT_EQ(status, 1) << "still running: " << pgrep;
}

TEST(DeviceSandboxTest, ProcVersionIsFakeWhileTheRestOfProcIsReal) {
  DeviceSandboxOptions options;
  options.proc_version = "Linux version 3.18.79 (sandbox test)\n";
  DeviceSandbox box(options);
  ASSERT_TRUE(box.ok()) << box.error();

  CommandResult version = box.Run({"cat", "/proc/version"});
  ASSERT_TRUE(version.exited_ok()) << version.err;
  EXPECT_EQ(version.out, options.proc_version);
  std::string host_version;
  ASSERT_TRUE(android::base::ReadFileToString("/proc/version", &host_version));
  // Guards the check above: if the host happened to report the same text, a match would prove
  // nothing.
  EXPECT_NE(host_version, options.proc_version);

  // The maps of the reading process itself: a live procfs, not a copy.
  CommandResult maps = box.Run({"cat", "/proc/self/maps"});
  ASSERT_TRUE(maps.exited_ok()) << maps.err;
  EXPECT_NE(maps.out.find("/usr/bin/cat"), std::string::npos) << maps.out;
  EXPECT_NE(maps.out.find("[stack]"), std::string::npos);

  // Host kernel settings stay out of reach.
  CommandResult sysctl = box.Run({"tee", "/proc/sys/kernel/domainname"}, "x\n");
  EXPECT_FALSE(sysctl.exited_ok());
}

TEST(DeviceSandboxTest, WritesStayInTheSandbox) {
  DeviceSandbox box;
  ASSERT_TRUE(box.ok()) << box.error();
  const std::string name = Unique("marker");
  struct Case {
    std::string inside;
    bool writable;
  };
  // The writable entries are separate places in the fake root; the root folder itself, the system
  // folders and the build tree have to refuse the write.
  const Case cases[] = {
      {"/data/" + name, true},        {"/sys/" + name, true},
      {"/dev/" + name, true},         {"/vendor/" + name, true},
      {"/mnt/vendor/" + name, true},  {"/log/" + name, true},
      {"/system_ext/" + name, true},  {"/" + name, false},
      {"/usr/" + name, false},        {"/etc/" + name, false},
      {std::string(QV_BUILD_TREE) + "/" + name, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inside);
    CommandResult touch = box.Run({"touch", c.inside});
    EXPECT_EQ(touch.exited_ok(), c.writable) << touch.err;
    // The host view through HostPath must agree with the command's result in both directions: the
    // file is there after a success and absent after a refusal.
    EXPECT_EQ(access(box.HostPath(c.inside).c_str(), F_OK) == 0, c.writable);
    // Never on the host.
    EXPECT_NE(access(c.inside.c_str(), F_OK), 0);
  }
  // Written from the host side and read back by a program inside, so both must reach the same
  // /data.
  ASSERT_TRUE(box.WriteFile("/data/from_test", "abc"));
  CommandResult cat = box.Run({"cat", "/data/from_test"});
  EXPECT_EQ(cat.out, "abc");
  // Input the command never reads is dropped, not fatal to the test.
  EXPECT_TRUE(box.Run({"true"}, std::string(1 << 20, 'x')).exited_ok());
}

// Abstract socket names belong to a network namespace, so the same name must be found from inside
// and be unknown on the host.
TEST(DeviceSandboxTest, AbstractSocketIsVisibleInsideOnly) {
  DeviceSandbox box;
  ASSERT_TRUE(box.ok()) << box.error();
  const std::string name = Unique("qv_sandbox_probe_");
  pid_t probe = box.Start({QV_PROBE_PATH, "listen", name});
  ASSERT_GT(probe, 0);
  // Start returning only means the program runs; the property is the sign to wait for before
  // looking for its socket.
  ASSERT_TRUE(box.WaitForProperty("test.probe.listening", name, kPatience));

  CommandResult inside = box.Run({"ss", "-xl"});
  ASSERT_TRUE(inside.exited_ok()) << inside.err;
  EXPECT_NE(inside.out.find("@" + name), std::string::npos) << inside.out;
  EXPECT_EQ(RunOnHost({"/usr/bin/ss", "-xl"}).find("@" + name), std::string::npos);

  android::base::unique_fd client = box.ConnectLocal(name);
  ASSERT_GE(client, 0);
  std::string reply;
  // Reads until end of file, so this returns only after the other side has closed the connection.
  android::base::ReadFdToString(client, &reply);
  EXPECT_EQ(reply, "pong\n");
  android::base::unique_fd outside(
      socket_local_client(name.c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM));
  EXPECT_LT(outside, 0);
}

TEST(DeviceSandboxTest, SelinuxFileChoosesTheMode) {
  struct Case {
    const char* what;
    const char* file;  // nullptr: no file
    const char* probe_says;
  };
  const Case cases[] = {
      {"enforcing", "1", "1 1\n"},
      {"permissive", "0", "0 0\n"},
      {"written with a newline", "0\n", "0 0\n"},
      {"no file: unknown, counts as enforcing", nullptr, "-1 1\n"},
      {"garbage: unknown, counts as enforcing", "permissive", "-1 1\n"},
  };
  // One sandbox serves all cases: each writes or removes the file and then starts a fresh probe.
  // The row without a file relies on the unlink, as earlier rows left one behind.
  DeviceSandbox box;
  ASSERT_TRUE(box.ok()) << box.error();
  EXPECT_EQ(box.Run({QV_PROBE_PATH, "getenforce"}).out, "1 1\n") << "default";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.file != nullptr) {
      ASSERT_TRUE(box.WriteFile("/sys/fs/selinux/enforce", c.file));
    } else {
      unlink(box.HostPath("/sys/fs/selinux/enforce").c_str());
    }
    EXPECT_EQ(box.Run({QV_PROBE_PATH, "getenforce"}).out, c.probe_says);
  }
  DeviceSandboxOptions permissive;
  permissive.selinux = "permissive";
  DeviceSandbox permissive_box(permissive);
  ASSERT_TRUE(permissive_box.ok()) << permissive_box.error();
  EXPECT_EQ(permissive_box.Run({QV_PROBE_PATH, "getenforce"}).out, "0 0\n");
}

TEST(DeviceSandboxTest, PropertiesAndLogOfSandboxedPrograms) {
  DeviceSandboxOptions options;
  options.properties = {{"ro.vendor.oxu.basic", "yes"}};
  DeviceSandbox box(options);
  ASSERT_TRUE(box.ok()) << box.error();

  // The probe ends the value with a newline, while the store's file holds the bare value, as the
  // later cat of vendor.status shows.
  EXPECT_EQ(box.Run({QV_PROBE_PATH, "getprop", "ro.vendor.oxu.basic"}).out, "yes\n");
  EXPECT_EQ(box.Run({QV_PROBE_PATH, "getprop", "vendor.unset"}).out, "<unset>\n");
  // Properties are tested both ways: set from the test and read inside, then set inside and read
  // by the test.
  ASSERT_TRUE(box.SetProperty("persist.vendor.mode", "2"));
  EXPECT_EQ(box.Run({QV_PROBE_PATH, "getprop", "persist.vendor.mode"}).out, "2\n");
  EXPECT_TRUE(box.Run({QV_PROBE_PATH, "setprop", "vendor.status", "dumping"}).exited_ok());
  EXPECT_EQ(box.GetProperty("vendor.status"), "dumping");
  EXPECT_EQ(box.Run({"cat", "/dev/__properties__/vendor.status"}).out, "dumping");
  // The store is the sandbox's own.
  EXPECT_FALSE(box.Run({QV_PROBE_PATH, "setprop", "ro.vendor.oxu.basic", "no"}).exited_ok());

  pid_t logger = box.Start({QV_PROBE_PATH, "log", "PROBE", "hello from inside"});
  ASSERT_GT(logger, 0);
  EXPECT_TRUE(box.WaitForLog(" D PROBE: hello from inside\n", kPatience)) << box.Log();
  // Wait returns the raw waitpid status, and 0 there means a normal exit with status 0.
  EXPECT_EQ(box.Wait(logger), 0);

  pid_t writer = box.Start({"touch", "/data/late_file"});
  EXPECT_TRUE(box.WaitForFile("/data/late_file", kPatience));
  box.Wait(writer);
}

// Teardown ends every process of the sandbox, also one that left the
// sandbox's process group and session.
TEST(DeviceSandboxTest, StopEndsEveryProcessOfTheSandbox) {
  // Both outlive the inner block, because the checks after it run once the sandbox has been
  // destroyed.
  std::vector<pid_t> left;
  std::string mount_ns;
  {
    DeviceSandbox box;
    ASSERT_TRUE(box.ok()) << box.error();
    // Read while the holder is alive; afterwards this id is the only way to recognise a survivor.
    ASSERT_TRUE(android::base::Readlink(
        "/proc/" + std::to_string(box.holder_pid()) + "/ns/mnt", &mount_ns));
    pid_t setsid = box.Start({"setsid", "-f", "sleep", "1000"});
    ASSERT_GT(setsid, 0);
    ASSERT_EQ(box.Wait(setsid), 0);
    pid_t sleeper = box.Start({"sleep", "1000"});
    left = box.Processes();
    // The two sleeps: the one setsid left behind and the one started directly. The holder is not
    // listed, and setsid has already been reaped.
    ASSERT_EQ(left.size(), 2u);
    // A child that ended and was not reaped yet shows as a zombie.
    pid_t quick = box.Start({"true"});
    ASSERT_GT(quick, 0);
    siginfo_t info;
    // WNOWAIT waits for the end without reaping, which leaves the zombie in place for ChildrenOf
    // to find.
    ASSERT_EQ(waitid(P_PID, quick, &info, WEXITED | WNOWAIT), 0);
    std::vector<ProcessInfo> children = box.ChildrenOf(getpid());
    // Gives '-' for a pid that is not among the children, which tells a reaped process from a
    // zombie.
    auto state_of = [&](pid_t pid) {
      for (const auto& child : children) {
        if (child.pid == pid) return child.state;
      }
      return '-';
    };
    EXPECT_EQ(state_of(quick), 'Z');
    EXPECT_NE(state_of(sleeper), 'Z');
    EXPECT_NE(state_of(sleeper), '-');
    EXPECT_EQ(state_of(setsid), '-') << "reaped";
  }
  // Comparing namespaces rather than testing for the pid alone keeps a pid reused by an unrelated
  // process from failing the test.
  for (pid_t pid : left) {
    std::string ns;
    // Gone, or a zombie (which has no namespaces left).
    EXPECT_FALSE(android::base::Readlink("/proc/" + std::to_string(pid) + "/ns/mnt", &ns) &&
                 ns == mount_ns)
        << pid;
  }
}

}  // namespace
}  // namespace qv_android
