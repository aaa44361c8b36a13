// What the daemon's sandbox tests share: the daemon's command line with its
// kernel nodes routed into the sandbox, and the bound of a failing wait.
#ifndef OXU_OXD_SANDBOX_TEST_SUPPORT_H_
#define OXU_OXD_SANDBOX_TEST_SUPPORT_H_

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <device_sandbox/device_sandbox.h>

namespace oxd_sandbox {

using namespace std::chrono_literals;
using android::base::unique_fd;
using qv_android::DeviceSandbox;
using qv_android::DeviceSandboxOptions;

inline constexpr auto kWait = 60s;
inline constexpr char kNodeRoot[] = "/dev/__nodes__";

inline std::vector<std::string> DaemonArgv(const char* program,
                                           std::vector<std::string> args = {}) {
  std::vector<std::string> argv = {"/usr/bin/env", std::string("OXD_NODE_ROOT=") + kNodeRoot,
                                   program};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// A booted device whose data partition is usable (file-based encryption):
// the daemon does not wait for decryption or boot completion.
inline DeviceSandboxOptions DeviceOptions(DeviceSandboxOptions options = {}) {
  options.properties.insert(options.properties.begin(),
                            {{"ro.crypto.type", "file"}, {"sys.boot_completed", "1"}});
  return options;
}

// A file where the exception folder belongs: no package folder can be
// made, so every dump stops at opening its package (the daemon makes the
// folder itself at start-up otherwise). Call before the daemon starts.
inline bool PlantUnusableExceptionRoot(const DeviceSandbox& box) {
  return box.WriteFile("/data/oxu_exp", "not a folder");
}
// Replaces that file by the folder. The daemon's start-up thread makes the
// folder itself once the file is gone (it retries while the data partition
// is not ready), so a folder that is already there is taken as it is.
inline bool MakeExceptionRoot(const DeviceSandbox& box) {
  const std::string root = box.HostPath("/data/oxu_exp");
  if (unlink(root.c_str()) != 0) return false;
  struct stat st;
  return mkdir(root.c_str(), 0775) == 0 ||
         (errno == EEXIST && lstat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
          chmod(root.c_str(), 0775) == 0);
}

// The crash peers' device paths (the daemon's default settings), and the
// binds that install the test peers built in peer_dir there.
inline constexpr char kCrashDump64Path[] = "/system/bin/crash_dump64";
inline constexpr char kCrashDump32Path[] = "/system/bin/crash_dump32";
inline constexpr char kCoreForwarderPath[] = "/system/bin/oxu_core_forwarder";

inline std::vector<std::string> CrashPeerBinds(const std::string& peer_dir) {
  return {peer_dir + "/crash_dump64:" + kCrashDump64Path,
          peer_dir + "/crash_dump32:" + kCrashDump32Path,
          peer_dir + "/oxu_core_forwarder:" + kCoreForwarderPath};
}

// Waits until a package is complete: its slot is logged before the slot's
// summary gets its size and before the history and file-tree lines are
// written; the file tree, written last, names the slot then.
inline bool WaitForPackage(const DeviceSandbox& box, const std::string& slot) {
  const auto until = std::chrono::steady_clock::now() + kWait;
  std::string tree;
  while (!box.ReadFile("/data/oxu_exp/file_tree.txt", &tree) ||
         tree.find(slot + ",") == std::string::npos) {
    if (std::chrono::steady_clock::now() >= until) return false;
    usleep(10 * 1000);
  }
  return true;
}

// How often what occurs in text (a log, an output).
inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One line a process printed to fd (it ends each line it writes, or ends).
inline std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

}  // namespace oxd_sandbox

#endif  // OXU_OXD_SANDBOX_TEST_SUPPORT_H_
