/*
 * Starts a helper process that holds a sandbox's namespaces, and runs commands inside by forking
 * children that join them. The constructor waits for the helper's ready message and opens its
 * namespaces; Start, Run and the network helper then enter through those descriptors. Files,
 * properties and the log are reached from outside through the holder's root folder under /proc.
 * Stop kills the processes, reaps the direct children and clears the holder's pid, on which the
 * paths and process groups depend.
 */
#include <device_sandbox/device_sandbox.h>

#include <android-base/file.h>
#include <android-base/strings.h>
#include <cutils/sockets.h>
#include <device_sandbox/sandbox_layout.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "namespace_reaper.h"
#include "path_watch.h"

extern char** environ;

namespace qv_android {
namespace {

using android::base::unique_fd;

// Both ends are close-on-exec, so a program gets only the ends that PlaceFd puts in place for it.
bool MakePipe(unique_fd* read_end, unique_fd* write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end->reset(fds[0]);
  write_end->reset(fds[1]);
  return true;
}

// Moves fd to target in a forked child (clearing close-on-exec).
void PlaceFd(int fd, int target) {
  // A negative fd means the child keeps the stream it inherited.
  if (fd < 0) return;
  // dup2 onto the same number does nothing and would leave close-on-exec set; a real duplicate
  // starts without that flag.
  if (fd == target) {
    fcntl(fd, F_SETFD, 0);
  } else {
    dup2(fd, target);
  }
}

// The pointers lead into strings, which must outlive the result and stay unchanged. The final null
// ends the list for exec.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

bool CommandResult::exited_ok() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

DeviceSandbox::DeviceSandbox(DeviceSandboxOptions options) {
  std::vector<std::string> args = {QV_DEVICE_SANDBOX_PATH, "--hold", "--ready-fd", "3",
                                   "--bind", QV_BUILD_TREE, "--selinux", options.selinux};
  for (const auto& bind : options.binds) {
    args.push_back("--bind");
    args.push_back(bind);
  }
  if (!options.proc_version.empty()) {
    args.push_back("--proc-version");
    args.push_back(options.proc_version);
  }
  for (const auto& [name, value] : options.properties) {
    args.push_back("--prop");
    args.push_back(name + "=" + value);
  }
  std::vector<char*> argv = CStrings(args);

  unique_fd ready_read, ready_write, hold_read;
  // The helper gets the read end of the hold pipe as stdin, so it sees end of file once hold_pipe_
  // is closed or this process dies.
  if (!MakePipe(&ready_read, &ready_write) || !MakePipe(&hold_read, &hold_pipe_)) {
    error_ = std::string("pipe: ") + strerror(errno);
    return;
  }
  pid_t pid = fork();
  if (pid < 0) {
    error_ = std::string("fork: ") + strerror(errno);
    return;
  }
  if (pid == 0) {
    setpgid(0, 0);
    PlaceFd(hold_read.get(), STDIN_FILENO);
    // Must match the number given after --ready-fd.
    PlaceFd(ready_write.get(), 3);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // Parent and child both set the group, so it exists whichever of them runs first.
  setpgid(pid, pid);
  hold_read.reset();
  // With this copy left open, the read below would not reach end of file, even after the helper's
  // death.
  ready_write.reset();
  std::string ready;
  android::base::ReadFdToString(ready_read, &ready);
  // The read runs to end of file, so the helper has to close its end after the message. One that
  // exits early leaves an empty or different text.
  if (ready != "ready\n") {
    int status = 0;
    // Closed before waiting, so that a helper still reading stdin gets end of file instead of
    // blocking the wait.
    hold_pipe_.reset();
    waitpid(pid, &status, 0);
    error_ = "device_sandbox did not start (status " + std::to_string(status) +
             "); its stderr says why";
    return;
  }
  const std::string ns = "/proc/" + std::to_string(pid) + "/ns/";
  mount_ns_.reset(open((ns + "mnt").c_str(), O_RDONLY | O_CLOEXEC));
  net_ns_.reset(open((ns + "net").c_str(), O_RDONLY | O_CLOEXEC));
  mount_ns_id_ = MountNamespaceOf(pid);
  // Set before the check below, because Stop does nothing without a holder.
  holder_ = pid;
  if (mount_ns_ < 0 || net_ns_ < 0 || mount_ns_id_.empty()) {
    error_ = "cannot open the sandbox's namespaces";
    Stop();
  }
}

DeviceSandbox::~DeviceSandbox() { Stop(); }

// A second call returns at once because holder_ is then -1, so the destructor may follow an
// explicit Stop.
void DeviceSandbox::Stop() {
  if (holder_ <= 0) return;
  // The negative pid addresses the whole group, which Start's children join. The next call goes by
  // mount namespace instead, so it does not depend on the group.
  kill(-holder_, SIGKILL);
  KillNamespaceMembers(mount_ns_id_, 0);
  hold_pipe_.reset();
  std::vector<pid_t> started;
  {
    std::lock_guard<std::mutex> hold(started_lock_);
    // Taken out under the lock, so that the waiting below happens without holding it.
    started.swap(started_);
  }
  for (pid_t pid : started) waitpid(pid, nullptr, 0);
  waitpid(holder_, nullptr, 0);
  holder_ = -1;
  mount_ns_.reset();
  net_ns_.reset();
}

// For holder 1234, "/data/x" becomes "/proc/1234/root/data/x". The path is valid only while the
// holder lives.
std::string DeviceSandbox::HostPath(std::string_view inside) const {
  return "/proc/" + std::to_string(holder_) + "/root" + std::string(inside);
}

// Returns the child's pid once exec has succeeded, or -1. A negative stdin_fd gives /dev/null,
// while a negative stdout_fd or stderr_fd keeps the caller's stream.
pid_t DeviceSandbox::Start(const std::vector<std::string>& command, int stdin_fd, int stdout_fd,
                           int stderr_fd) {
  if (!ok() || command.empty()) return -1;
  // Everything the child needs is prepared here: after fork it only makes
  // system calls.
  std::vector<std::string> env_strings = SandboxEnvironment(environ);
  std::vector<char*> envp = CStrings(env_strings);
  std::vector<std::string> arg_strings = command;
  std::vector<char*> argv = CStrings(arg_strings);
  std::vector<std::string> candidates;
  if (command[0].find('/') != std::string::npos) {
    candidates.push_back(command[0]);
  } else {
    for (const auto& e : env_strings) {
      if (!android::base::StartsWith(e, "PATH=")) continue;
      for (const auto& dir : android::base::Split(e.substr(5), ":")) {
        // PATH "/bin:/usr/bin" and the command "ls" give "/bin/ls" and "/usr/bin/ls", which are
        // looked up inside the sandbox later.
        candidates.push_back(dir + "/" + command[0]);
      }
    }
  }
  // Opened before the fork, while the host's /proc is in view. After joining the mount namespace,
  // the child uses it to move to the holder's root.
  unique_fd root(open(HostPath("/").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  unique_fd dev_null(open("/dev/null", O_RDONLY | O_CLOEXEC));
  // Closed by a successful exec; carries errno when entering or exec fails.
  unique_fd status_read, status_write;
  if (root < 0 || dev_null < 0 || !MakePipe(&status_read, &status_write)) return -1;
  const pid_t group = holder_;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setpgid(0, group);
    PlaceFd(stdin_fd >= 0 ? stdin_fd : dev_null.get(), STDIN_FILENO);
    PlaceFd(stdout_fd, STDOUT_FILENO);
    PlaceFd(stderr_fd, STDERR_FILENO);
    if (setns(net_ns_, CLONE_NEWNET) == 0 && setns(mount_ns_, CLONE_NEWNS) == 0 &&
        fchdir(root) == 0 && chroot(".") == 0 && chdir("/") == 0) {
      // execve returns only on failure, so the loop goes on to the next candidate; errno from the
      // last one is reported.
      for (auto& candidate : candidates) execve(candidate.c_str(), argv.data(), envp.data());
    }
    int err = errno;
    ssize_t n = write(status_write, &err, sizeof(err));
    (void)n;
    // _exit skips the exit handlers and stdio flushing copied from the parent.
    _exit(127);
  }
  setpgid(pid, group);
  // Otherwise this process would hold a write end itself and the read would block after a
  // successful exec.
  status_write.reset();
  int err = 0;
  // Zero bytes mean that exec closed the pipe; an errno value means the child failed and is about
  // to exit, so it is reaped here.
  if (TEMP_FAILURE_RETRY(read(status_read, &err, sizeof(err))) > 0) {
    waitpid(pid, nullptr, 0);
    return -1;
  }
  // From here on the program runs inside the sandbox.
  {
    std::lock_guard<std::mutex> hold(started_lock_);
    started_.push_back(pid);
  }
  return pid;
}

// Repeats when a signal interrupts it; any other failure leaves the status at -1.
int DeviceSandbox::Wait(pid_t pid) {
  int status = -1;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> hold(started_lock_);
  // Removed once reaped, so that Stop does not wait for a pid the kernel may have given to another
  // process.
  started_.erase(std::remove(started_.begin(), started_.end(), pid), started_.end());
  return status;
}

// Input, output and errors move at the same time. Handled one after another, a command blocked on
// a full pipe and this function could wait for each other forever.
CommandResult DeviceSandbox::Run(const std::vector<std::string>& argv, std::string_view input) {
  CommandResult result;
  unique_fd in_read, in_write, out_read, out_write, err_read, err_write;
  if (!MakePipe(&in_read, &in_write) || !MakePipe(&out_read, &out_write) ||
      !MakePipe(&err_read, &err_write)) {
    return result;
  }
  pid_t pid = Start(argv, in_read.get(), out_write.get(), err_write.get());
  // These copies must go, or the readers would not see end of file when the command ends.
  in_read.reset();
  out_write.reset();
  err_write.reset();
  if (pid < 0) return result;
  std::thread feeder([&] {
    // A command that ends without reading its input must not take the test
    // down with SIGPIPE; the signal goes to the writing thread, so blocking
    // it here turns it into EPIPE.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    android::base::WriteFully(in_write, input.data(), input.size());
    // Gives the command end of file on its stdin.
    in_write.reset();
  });
  std::thread err_reader([&] { android::base::ReadFdToString(err_read, &result.err); });
  android::base::ReadFdToString(out_read, &result.out);
  err_reader.join();
  feeder.join();
  result.status = Wait(pid);
  return result;
}

std::vector<pid_t> DeviceSandbox::Processes() const {
  std::vector<pid_t> out;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc || !ok()) return out;
  while (struct dirent* e = readdir(proc.get())) {
    char* end = nullptr;
    long pid = strtol(e->d_name, &end, 10);
    // Names such as "self" parse to 0 and are skipped, as is a number followed by other
    // characters. The holder is left out too.
    if (pid <= 0 || *end != '\0' || pid == holder_) continue;
    if (MountNamespaceOf(static_cast<pid_t>(pid)) == mount_ns_id_) out.push_back(pid);
  }
  return out;
}

std::vector<ProcessInfo> DeviceSandbox::ChildrenOf(pid_t parent) const {
  std::vector<ProcessInfo> out;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) return out;
  while (struct dirent* e = readdir(proc.get())) {
    char* end = nullptr;
    long pid = strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::string stat;
    // The process may have ended since the folder was listed, so a failed read just skips it.
    if (!android::base::ReadFileToString("/proc/" + std::to_string(pid) + "/stat", &stat)) {
      continue;
    }
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) {
      continue;
    }
    // For "42 (my app) S 7 1", the text from close + 2 is "S 7 1", so field 0 is the state and
    // field 1 the parent.
    auto fields = android::base::Split(stat.substr(close + 2), " ");
    if (fields.size() < 2 || fields[0].size() != 1) continue;
    if (strtol(fields[1].c_str(), nullptr, 10) != parent) continue;
    out.push_back({static_cast<pid_t>(pid), fields[0][0], stat.substr(open + 1, close - open - 1)});
  }
  return out;
}

bool DeviceSandbox::ReadFile(std::string_view inside, std::string* content) const {
  return ok() && android::base::ReadFileToString(HostPath(inside), content);
}

bool DeviceSandbox::WriteFile(std::string_view inside, std::string_view content) const {
  return ok() && android::base::WriteStringToFile(std::string(content), HostPath(inside));
}

bool DeviceSandbox::WaitForFile(std::string_view inside, std::chrono::milliseconds timeout) const {
  const std::string path = HostPath(inside);
  return ok() && WaitForPathChange(path, [&] { return access(path.c_str(), F_OK) == 0; }, timeout);
}

PropertyStore DeviceSandbox::Properties() const { return PropertyStore(HostPath(kSandboxPropertyRoot)); }

std::optional<std::string> DeviceSandbox::GetProperty(std::string_view name) const {
  return Properties().Get(name);
}

bool DeviceSandbox::SetProperty(std::string_view name, std::string_view value) const {
  return ok() && Properties().Set(name, value) == 0;
}

bool DeviceSandbox::WaitForProperty(std::string_view name, std::string_view value,
                                    std::chrono::milliseconds timeout) const {
  return ok() && Properties().WaitForValue(name, value, timeout);
}

// Empty when the file cannot be read, just as for an empty log.
std::string DeviceSandbox::Log() const {
  std::string log;
  ReadFile(kSandboxLogFile, &log);
  return log;
}

bool DeviceSandbox::WaitForLog(std::string_view text, std::chrono::milliseconds timeout) const {
  // Each check reads the whole log again, so text written before this call counts as well.
  return ok() && WaitForPathChange(HostPath(kSandboxLogFile),
                                   [&] { return Log().find(text) != std::string::npos; }, timeout);
}

void DeviceSandbox::InNetworkNamespace(const std::function<void()>& fn) const {
  // The network namespace belongs to a thread: a fresh one joins it, so the
  // test's own threads stay where they are.
  std::thread worker([&] {
    // If joining fails, fn is not called, so callers must be able to tell that from their own
    // result.
    if (ok() && setns(net_ns_, CLONE_NEWNET) == 0) fn();
  });
  worker.join();
}

unique_fd DeviceSandbox::ConnectLocal(const std::string& name, int type) const {
  unique_fd fd;
  InNetworkNamespace([&] {
    // Abstract names belong to a network namespace, so the connection is made inside. The socket
    // stays tied to that namespace and works from the caller's thread afterwards.
    fd.reset(socket_local_client(name.c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT, type));
  });
  return fd;
}

}  // namespace qv_android
