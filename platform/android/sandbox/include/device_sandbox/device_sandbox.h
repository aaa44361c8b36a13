// A device sandbox for tests: starts the device_sandbox launcher in hold
// mode, runs programs inside it, and gives the test their files, properties,
// log and abstract sockets. Destroying it ends every process of the sandbox.
//
//   qv_android::DeviceSandbox box;
//   ASSERT_TRUE(box.ok()) << box.error();
//   pid_t daemon = box.Start({"/path/in/build/tree/oxu_oxd"});
//   ASSERT_TRUE(box.WaitForProperty("vendor.debug.qrn.oxu.status64", "free", 60s));
//   auto fd = box.ConnectLocal("oxu:rttd_64");
#pragma once

#include <android-base/unique_fd.h>
#include <android_properties/property_store.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv_android {

struct DeviceSandboxOptions {
  // Extra read-only binds, "HOST[:INSIDE]". The build tree is always bound
  // at its own path, so programs built here run inside unchanged.
  std::vector<std::string> binds;
  std::string proc_version;        // empty: the launcher's default
  std::string selinux = "enforcing";  // enforcing, permissive or absent
  std::vector<std::pair<std::string, std::string>> properties;  // preset
};

struct ProcessInfo {
  pid_t pid;
  char state;        // as /proc/<pid>/stat shows it: 'R', 'S', 'Z'...
  std::string name;  // the task name
};

struct CommandResult {
  int status = -1;  // as waitpid reports it
  std::string out;
  std::string err;
  bool exited_ok() const;  // exited with status 0
};

class DeviceSandbox {
 public:
  explicit DeviceSandbox(DeviceSandboxOptions options = {});
  ~DeviceSandbox();
  DeviceSandbox(const DeviceSandbox&) = delete;
  DeviceSandbox& operator=(const DeviceSandbox&) = delete;

  bool ok() const { return holder_ > 0; }
  const std::string& error() const { return error_; }

  // The launcher that keeps the sandbox; leader of the sandbox's process
  // group.
  pid_t holder_pid() const { return holder_; }

  // Host path of a path inside the sandbox (through /proc/<holder>/root).
  std::string HostPath(std::string_view inside) const;

  // Starts argv inside the sandbox (argv[0] is looked up on the sandbox's
  // PATH when it has no slash), in the sandbox's process group, with the
  // sandbox's environment. Standard input is /dev/null unless stdin_fd is
  // given; output goes to the given descriptors (-1: the test's own).
  // Returns once the program runs inside: its pid, or -1 when it could not
  // be started.
  pid_t Start(const std::vector<std::string>& argv, int stdin_fd = -1, int stdout_fd = -1,
              int stderr_fd = -1);
  // Waits for a process this sandbox started; returns the waitpid status.
  int Wait(pid_t pid);
  // Runs argv inside, feeds it input and waits for it, collecting its
  // output until the output pipes close (so a command that leaves a
  // background process holding them keeps Run waiting: use Start for that).
  CommandResult Run(const std::vector<std::string>& argv, std::string_view input = {});

  // Every live process of the sandbox (all that share its mount namespace),
  // the holder excepted.
  std::vector<pid_t> Processes() const;
  // The children of a process, zombies included (they are no longer in any
  // namespace, so Processes() does not list them).
  std::vector<ProcessInfo> ChildrenOf(pid_t parent) const;

  bool ReadFile(std::string_view inside, std::string* content) const;
  bool WriteFile(std::string_view inside, std::string_view content) const;
  // Waits until the path exists inside the sandbox.
  bool WaitForFile(std::string_view inside, std::chrono::milliseconds timeout) const;

  // The sandbox's property store.
  PropertyStore Properties() const;
  std::optional<std::string> GetProperty(std::string_view name) const;
  bool SetProperty(std::string_view name, std::string_view value) const;
  bool WaitForProperty(std::string_view name, std::string_view value,
                       std::chrono::milliseconds timeout) const;

  // The log lines every program in the sandbox wrote so far.
  std::string Log() const;
  bool WaitForLog(std::string_view text, std::chrono::milliseconds timeout) const;

  // Runs fn on a thread that has joined the sandbox's network namespace, so
  // sockets fn creates live there.
  void InNetworkNamespace(const std::function<void()>& fn) const;
  // Connects to a socket in the sandbox's abstract name space; -1 on
  // failure.
  android::base::unique_fd ConnectLocal(const std::string& name, int type = SOCK_STREAM) const;

  // Ends every process of the sandbox and reaps the ones started here.
  void Stop();

 private:
  std::string error_;
  pid_t holder_ = -1;
  android::base::unique_fd hold_pipe_;   // the holder's stdin
  android::base::unique_fd mount_ns_;    // keeps the namespace (and its id) alive
  android::base::unique_fd net_ns_;
  std::string mount_ns_id_;
  // Tests run commands from several threads at once (an app racing the
  // daemon): the list of processes started here is shared.
  std::mutex started_lock_;
  std::vector<pid_t> started_;
};

}  // namespace qv_android
