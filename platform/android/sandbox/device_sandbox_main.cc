// device_sandbox: runs a command as root in a fake device root, in new
// mount and network namespaces, so that nothing it does reaches the host's
// /data, /sys, /dev or network.
#include <android-base/file.h>
#include <android-base/strings.h>
#include <android-base/unique_fd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device_root.h"
#include "device_sandbox/sandbox_layout.h"
#include "namespace_reaper.h"
#include "sandbox_options.h"

extern char** environ;

namespace qv_android {
namespace {

// The new root is mounted over this folder, in the new mount namespace
// only; every bind source is copied before it is covered.
constexpr char kRootMountPoint[] = "/tmp";

int Die(const std::string& what) {
  fprintf(stderr, "device_sandbox: %s\n", what.c_str());
  return 125;
}

int Exec(const std::vector<std::string>& command) {
  std::vector<std::string> env_strings = SandboxEnvironment(environ);
  std::vector<char*> env;
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<char*> argv;
  for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Never through a shell: the command is run as given, found on the
  // sandbox's PATH when it has no slash.
  environ = env.data();
  execvp(argv[0], argv.data());
  return Die("exec " + command[0] + ": " + strerror(errno));
}

pid_t g_command = -1;

void ForwardSignal(int sig) {
  if (g_command > 0) kill(g_command, sig);
}

// Runs the command as a child and stays with it: signals that would end the
// launcher go to the command, and when the command ends, whatever it left
// running in the sandbox ends too. Exits with the command's status (128 +
// the signal when it was killed).
int RunCommand(const std::vector<std::string>& command) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction sa = {};
    sa.sa_handler = ForwardSignal;
    sigaction(sig, &sa, nullptr);
  }
  g_command = fork();
  if (g_command < 0) return Die(std::string("fork: ") + strerror(errno));
  if (g_command == 0) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, SIG_DFL);
    _exit(Exec(command));
  }
  int status = 0;
  while (waitpid(g_command, &status, 0) < 0 && errno == EINTR) {
  }
  KillNamespaceMembers(MountNamespaceOf(getpid()), getpid());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int Hold() {
  char buf[256];
  while (true) {
    ssize_t n = read(STDIN_FILENO, buf, sizeof(buf));
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  KillNamespaceMembers(MountNamespaceOf(getpid()), getpid());
  return 0;
}

// Marks every mount of the new namespace private. Inside a chroot whose root
// folder is not itself a mount point, "/" cannot be named as a mount; then
// each mount the chroot can see is made private one by one, and the mount
// that holds the chroot (which it cannot see) keeps its propagation.
bool MakeMountsPrivate(std::string* error) {
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return true;
  if (errno != EINVAL) {
    *error = std::string("private mounts: ") + strerror(errno);
    return false;
  }
  std::string mountinfo;
  if (!android::base::ReadFileToString("/proc/self/mountinfo", &mountinfo)) {
    *error = "private mounts: / is not a mount point and /proc is not mounted";
    return false;
  }
  fprintf(stderr, "device_sandbox: / is not a mount point (a chroot?); "
                  "making the visible mounts private one by one\n");
  for (const std::string& line : android::base::Split(mountinfo, "\n")) {
    // Field 5 is the mount point, relative to our root.
    std::vector<std::string> fields = android::base::Split(line, " ");
    if (fields.size() < 5) continue;
    if (mount(nullptr, fields[4].c_str(), nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 &&
        errno != EINVAL && errno != ENOENT) {
      *error = "private mounts: " + fields[4] + ": " + strerror(errno);
      return false;
    }
  }
  return true;
}

int Main(int argc, char** argv) {
  SandboxOptions options;
  std::string error;
  if (!ParseSandboxOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
    if (!error.empty()) fprintf(stderr, "device_sandbox: %s\n", error.c_str());
    fputs(kSandboxUsage, stderr);
    return 2;
  }
  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return Die(std::string("unshare: ") + strerror(errno));
  // Nothing mounted from here on may propagate back to the host.
  if (!MakeMountsPrivate(&error)) return Die(error);
  if (!BuildDeviceRoot(options.root, kRootMountPoint, &error)) return Die(error);
  if (!BringUpLoopback(&error)) return Die(error);
  if (chroot(kRootMountPoint) != 0 || chdir("/") != 0) {
    return Die(std::string("chroot: ") + strerror(errno));
  }
  if (options.ready_fd >= 0) {
    android::base::WriteStringToFd("ready\n", options.ready_fd);
    close(options.ready_fd);
  }
  return options.hold ? Hold() : RunCommand(options.command);
}

}  // namespace
}  // namespace qv_android

int main(int argc, char** argv) { return qv_android::Main(argc, argv); }
