// A report that asks for a core dump (option 0x2000) of a live process in
// the device sandbox: the package's archive holds PROCESS_COREDUMP beside
// the package's own entries, and gdb reads it against the program.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <device_sandbox/device_sandbox.h>
#include <gtest/gtest.h>

#include "archive_scramble.h"
#include "liboxd.h"
#include "oxd_sandbox_test_support.h"
#include "oxu_test_clients.h"
#include "package_test_support.h"

namespace {

using namespace oxd_sandbox;
using oxd_package_test::Shell;
using oxd_package_test::Stored;

constexpr char kSecret[] = "sandbox-core-pw";

class OxdCoreDump : public ::testing::Test {
 protected:
  void SetUp() override {
    DeviceSandboxOptions options;
    options.binds = binds_;
    options.properties = {{"persist.vendor.qrn.oxu.explevel", "4"},
                          {"ro.vendor.oxu.basic", "yes"},
                          {"ro.vendor.oxu.db_secret", kSecret},
                          {"ro.build.type", "eng"}};
    box_.emplace(DeviceOptions(options));
    ASSERT_TRUE(box_->ok()) << box_->error();
    ASSERT_TRUE(box_->Run({"mkdir", "-p", "/data/oxu_exp", "/data/local/tmp"}).exited_ok());
    ASSERT_GT(box_->Start(DaemonArgv(OXU_OXD_PATH)), 0);
    ASSERT_TRUE(box_->WaitForProperty("vendor.debug.qrn.oxu.status64", "free", kWait));
  }

  std::vector<std::string> binds_;
  std::optional<DeviceSandbox> box_;
};

// A device with a set-uid root program that waits (a copy of sleep), as
// any device has set-uid programs an app may run.
class OxdCoreDumpSetUid : public OxdCoreDump {
 protected:
  static constexpr char kSetUidProgram[] = "/system/bin/oxu_setuid_sleep";
  OxdCoreDumpSetUid() {
    char dir[] = "/tmp/oxu_setuid_XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    chmod(dir, 0755);
    const std::string copy = dir_ + "/sleep";
    if (Shell("cp /bin/sleep '" + copy + "' && chown 0:0 '" + copy + "' && chmod 4755 '" + copy +
              "'")
            .first == 0) {
      binds_.push_back(copy + ":" + kSetUidProgram);
    }
  }
  ~OxdCoreDumpSetUid() override { Shell("rm -rf '" + dir_ + "'"); }

  std::string dir_;
};

// A client's pid says nothing once it has run a set-uid program: the
// process that connected as an app asks for a core of its own pid, then
// becomes the set-uid program before the daemon checks. Refused, as ptrace
// would refuse it.
TEST_F(OxdCoreDumpSetUid, AClientThatRanASetUidProgramIsRefused) {
  ASSERT_EQ(binds_.size(), 1u);
  const std::string client = oxd_package_test::ReadWhole(OXU_REPORT_CLIENT_PY);
  ASSERT_FALSE(client.empty());
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  pid_t pid = box_->Start({"setpriv", "--reuid", "9999", "--regid", "9999", "--clear-groups",
                           "/usr/bin/python3", "-c", client, oxu_get_ps_socket_server_name(-1),
                           "12", "self", "12", "0x2000", std::string("EXEC=") + kSetUidProgram},
                          -1, out[1]);
  close(out[1]);
  ASSERT_GT(pid, 0);
  std::string said;
  char buffer[256];
  for (ssize_t n; said.find("done\n") == std::string::npos &&
                  said.find("closed\n") == std::string::npos &&
                  (n = read(out[0], buffer, sizeof(buffer))) > 0;) {
    said.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  EXPECT_EQ(said, std::string("connected\nran ") + kSetUidProgram + "\ndone\n");
  EXPECT_TRUE(box_->WaitForLog("Can't manual coredump", kWait)) << box_->Log();
  EXPECT_NE(box_->Log().find("its uids are not all the peer's"), std::string::npos) << box_->Log();
  EXPECT_EQ(box_->Log().find("start manual coredump"), std::string::npos) << box_->Log();
  kill(pid, SIGKILL);  // the set-uid program, still waiting
}

// A core of a live process goes only to root or system, or to the process
// itself: a client running as another uid is refused, one asking for a
// process of its own uid is served. The client is a process of that uid
// speaking the socket's bytes, as any app could.
TEST_F(OxdCoreDump, CoreRequestsAreCheckedAgainstTheAskingPeer) {
  const std::string client = oxd_package_test::ReadWhole(OXU_REPORT_CLIENT_PY);
  ASSERT_FALSE(client.empty());
  std::vector<std::string> as_app = {"setpriv", "--reuid", "9999", "--regid", "9999",
                                     "--clear-groups"};
  struct Case {
    const char* what;
    bool target_is_app;
    bool served;
  } const cases[] = {
      {"a root process is refused to an app", false, false},
      {"the app's own process is dumped", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The target says "ready" once it runs as whom it is meant to: an app's
    // target is still root while setpriv drops its ids, and a request that
    // came then would rightly be refused.
    std::vector<std::string> target = {"/bin/sh", "-c", "echo ready && exec /bin/sleep 3600"};
    if (c.target_is_app) target.insert(target.begin(), as_app.begin(), as_app.end());
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    pid_t pid = box_->Start(target, -1, out[1]);
    close(out[1]);
    ASSERT_GT(pid, 0);
    const std::string ready = ReadLine(out[0]);
    close(out[0]);
    ASSERT_EQ(ready, "ready");
    std::vector<std::string> argv = as_app;
    argv.insert(argv.end(), {"/usr/bin/python3", "-c", client, oxu_get_ps_socket_server_name(-1),
                             "12", std::to_string(pid), "12", "0x2000"});
    EXPECT_EQ(box_->Run(argv).out, "connected\ndone\n");
    // The client is done once its report is read; the worker judges the
    // core request after that. Its verdict for this pid is waited for, then
    // what it left in the log is checked.
    const std::string refused = "may not have a core of " + std::to_string(pid);
    if (c.served) {
      EXPECT_TRUE(box_->WaitForLog("start manual coredump", kWait)) << box_->Log();
      EXPECT_EQ(box_->Log().find(refused), std::string::npos) << box_->Log();
    } else {
      EXPECT_TRUE(box_->WaitForLog(refused, kWait)) << box_->Log();
      EXPECT_TRUE(box_->WaitForLog("Can't manual coredump", kWait)) << box_->Log();
      EXPECT_EQ(box_->Log().find("start manual coredump"), std::string::npos) << box_->Log();
    }
  }
}

TEST_F(OxdCoreDump, ReportWithCoreDumpOptionCarriesTheCore) {
  DeviceSandbox& box = *box_;

  // The victim, held in its signal handler; it prints "ready" once there.
  const std::string victim = std::string(OXU_TESTING_DIR) + "/oxu_core_victim";
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  pid_t pid = box.Start({victim, "/data/local/tmp/cut"}, -1, out[1]);
  close(out[1]);
  ASSERT_GT(pid, 0);
  char ready[6] = {};
  ASSERT_EQ(read(out[0], ready, sizeof(ready)), 6);
  close(out[0]);

  oxu_test::Report report{12, static_cast<uint32_t>(pid), 12, 0x2000, "", "", {}};
  oxu_test::ReportOutcome outcome;
  box.InNetworkNamespace(
      [&] { outcome = oxu_test::SendReport(oxu_get_ps_socket_server_name(-1), report); });
  ASSERT_TRUE(outcome.done.has_value());
  ASSERT_TRUE(box.WaitForLog("oxd_report_complete: OK find db slot", kWait)) << box.Log();
  EXPECT_TRUE(box.WaitForLog("start manual coredump", kWait));

  oxd_package_test::TempDir scratch;
  const std::string cls = oxu_get_class_name(12);
  const std::string archive = scratch / "archive.zip";
  ASSERT_EQ(Shell("cp '" + box.HostPath("/data/oxu_exp/db.00." + cls + "/db.00." + cls + ".dbg") +
                  "' '" + archive + "'")
                .first,
            0)
      << box.Log();
  // A package holding a core is for its owner and group alone, and only
  // the daemon writes it.
  EXPECT_EQ(Shell("stat -c %a '" +
                  box.HostPath("/data/oxu_exp/db.00." + cls + "/db.00." + cls + ".dbg") + "'")
                .second,
            "640\n");
  modified_file_header(archive);
  auto [rc, listing] = Shell("unzip -t -P " + std::string(kSecret) + " '" + archive + "'");
  EXPECT_EQ(rc, 0) << listing;
  EXPECT_EQ(oxd_package_test::SevenZipComplains(archive, kSecret), "");
  EXPECT_NE(listing.find(Stored("__exp_main.txt")), std::string::npos) << listing;
  const std::string core = scratch / "core";
  ASSERT_EQ(Shell("unzip -p -P " + std::string(kSecret) + " '" + archive + "' '" +
                  Stored("PROCESS_COREDUMP") + "' > '" + core + "'")
                .first,
            0);
  auto [gdb_rc, gdb] = Shell("gdb -nx -batch -ex 'thread apply all bt' '" + victim + "' '" +
                             core + "' </dev/null");
  EXPECT_NE(gdb.find("fault_here"), std::string::npos) << gdb;
}

}  // namespace
