#include <errno.h>
#include <fcntl.h>
#include <l4/host/task_process.h>
#include <l4/re/env.h>
#include <l4/sys/boot_flags.h>
#include <l4/sys/err.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "cap_table.h"
#include "env_state.h"

extern char **environ;

namespace L4Re {
namespace Host {

using l4host::Cap_grant;

struct Task_process::Impl {
  std::vector<Cap_grant> grants;
  std::vector<std::pair<std::string, std::string>> settings;
  std::vector<Region> regions;
  l4_addr_t stack_top = 0;
  unsigned long stack_size = 0;
  unsigned long next_named = L4RE_FIRST_NAMED_SLOT;
  pid_t pid = -1;
  int pidfd = -1;
  bool reaped = false;
  Exit exit;
};

Task_process::Task_process() : impl_(new Impl) {}

Task_process::~Task_process() {
  if (impl_->pidfd >= 0) close(impl_->pidfd);
}

long Task_process::map_cap(l4_cap_idx_t src, unsigned long slot, unsigned rights) {
  if (slot == 0 || slot >= l4host::Cap_table::kSlots) return -L4_EINVAL;
  for (auto const &g : impl_->grants)
    if (g.slot == slot) return -L4_EEXIST;
  l4host::Cap_entry e = l4host::Cap_table::get().lookup(src);
  if (!e.obj) return -L4_EINVAL;
  unsigned r = rights & e.rights;
  l4host::Export x = e.obj->export_to(r);
  if (x.kind == l4host::Kind::None) return -L4_EINVAL;
  Cap_grant g;
  g.slot = slot;
  g.kind = x.kind;
  g.rights = r;
  g.id = x.id;
  g.fds = std::move(x.fds);
  impl_->grants.push_back(std::move(g));
  return 0;
}

long Task_process::add_named_cap(char const *name, l4_cap_idx_t src, unsigned rights) {
  if (!name || !*name || std::strlen(name) > L4RE_ENV_CAP_NAME_LEN ||
      std::strpbrk(name, ":; \t\n") != nullptr)
    return -L4_EINVAL;
  for (auto const &g : impl_->grants)
    if (g.name == name) return -L4_EEXIST;
  unsigned long slot = impl_->next_named;
  long r = map_cap(src, slot, rights);
  if (r < 0) return r;
  impl_->grants.back().name = name;
  impl_->next_named = slot + 1;
  return 0;
}

void Task_process::set_setting(std::string const &key, std::string const &value) {
  impl_->settings.emplace_back(key, value);
}

void Task_process::set_stack(l4_addr_t top, unsigned long size) {
  impl_->stack_top = top;
  impl_->stack_size = size;
}
void Task_process::add_region(Region const &r) { impl_->regions.push_back(r); }
std::vector<Task_process::Region> const &Task_process::regions() const { return impl_->regions; }
l4_addr_t Task_process::stack_top() const { return impl_->stack_top; }
unsigned long Task_process::stack_size() const { return impl_->stack_size; }

namespace {

// An executable on PATH (or the name itself when it holds a '/').
std::string find_program(std::string const &name) {
  if (name.find('/') != std::string::npos) return name;
  char const *path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string full = (dir.empty() ? "." : dir) + "/" + name;
    if (access(full.c_str(), X_OK) == 0) return full;
    if (colon == std::string::npos) return name;
    start = colon + 1;
  }
}

}  // namespace

int Task_process::start(std::string const &program_in, std::vector<std::string> const &args_in) {
  if (impl_->pid > 0) return -EBUSY;
  // Where the host cannot run the task's binaries itself (32-bit ARM
  // programs on another machine), L4RE_EXEC_WRAPPER names the emulator that
  // runs them, with its options, separated by spaces.
  std::string program = program_in;
  std::vector<std::string> args = args_in.empty() ? std::vector<std::string>{program_in} : args_in;
  if (char const *wrap = getenv("L4RE_EXEC_WRAPPER")) {
    std::vector<std::string> w;
    std::string word;
    for (char const *c = wrap;; ++c) {
      if (*c == ' ' || *c == '\0') {
        if (!word.empty()) w.push_back(word);
        word.clear();
        if (!*c) break;
      } else {
        word += *c;
      }
    }
    if (!w.empty()) {
      program = find_program(w[0]);
      w.push_back(program_in);
      for (size_t i = 1; i < args.size(); ++i) w.push_back(args[i]);
      args = w;
    }
  }
  // Everything the child needs is built before fork: it only execs.
  std::vector<std::string> env_strings;
  for (char **e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "L4RE_CAPS=", 10) == 0 || std::strncmp(*e, "L4RE_BOOT_FLAGS=", 16) == 0)
      continue;
    env_strings.emplace_back(*e);
  }
  bool flags_set = false;
  for (auto const &kv : impl_->settings) {
    env_strings.push_back(kv.first + "=" + kv.second);
    flags_set |= kv.first == l4host::kBootFlagsSetting;
  }
  // The boot flags are the whole system's: a task sees its starter's unless
  // told otherwise.
  if (!flags_set)
    env_strings.push_back(std::string(l4host::kBootFlagsSetting) + "=" +
                          std::to_string(tee_boot_flags_read()));
  env_strings.push_back(std::string(l4host::kCapsSetting) + "=" + l4host::encode_grants(impl_->grants));
  std::vector<char *> envp;
  for (auto &s : env_strings) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings = args;
  std::vector<char *> argv;
  for (auto &s : arg_strings) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  std::vector<int> pass;
  for (auto const &g : impl_->grants)
    for (auto const &fd : g.fds) pass.push_back(fd->get());

  int status_pipe[2];
  if (pipe2(status_pipe, O_CLOEXEC) != 0) return -errno;
  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    close(status_pipe[0]);
    close(status_pipe[1]);
    return -err;
  }
  if (pid == 0) {
    for (int fd : pass) fcntl(fd, F_SETFD, 0);
    execve(program.c_str(), argv.data(), envp.data());
    int err = errno;
    ssize_t n = write(status_pipe[1], &err, sizeof(err));
    (void)n;
    _exit(127);
  }
  close(status_pipe[1]);
  int child_err = 0;
  ssize_t n;
  do {
    n = read(status_pipe[0], &child_err, sizeof(child_err));
  } while (n < 0 && errno == EINTR);
  close(status_pipe[0]);
  impl_->pid = pid;
  if (n == sizeof(child_err)) {
    waitpid(pid, nullptr, 0);
    impl_->reaped = true;
    return -child_err;
  }
  impl_->pidfd = int(syscall(SYS_pidfd_open, pid, 0));
  return 0;
}

pid_t Task_process::pid() const { return impl_->pid; }
int Task_process::pidfd() const { return impl_->pidfd; }

int Task_process::wait(int timeout_ms, Exit *how) {
  if (impl_->pid <= 0) return -ECHILD;
  if (!impl_->reaped) {
    if (impl_->pidfd >= 0) {
      pollfd p{impl_->pidfd, POLLIN, 0};
      int r;
      do {
        r = poll(&p, 1, timeout_ms);
      } while (r < 0 && errno == EINTR);
      if (r == 0) return -ETIMEDOUT;
    } else if (timeout_ms >= 0) {
      return -ENOSYS;
    }
    siginfo_t info{};
    int r;
    do {
      r = waitid(P_PID, id_t(impl_->pid), &info, WEXITED);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return -errno;
    impl_->reaped = true;
    impl_->exit.exited = info.si_code == CLD_EXITED;
    impl_->exit.status = impl_->exit.exited ? info.si_status : 0;
    impl_->exit.signal = impl_->exit.exited ? 0 : info.si_status;
  }
  if (how) *how = impl_->exit;
  return 0;
}

int Task_process::kill(int sig) {
  if (impl_->pid <= 0 || impl_->reaped) return -ESRCH;
  if (impl_->pidfd >= 0) {
    if (syscall(SYS_pidfd_send_signal, impl_->pidfd, sig, nullptr, 0) == 0) return 0;
    if (errno != ENOSYS) return -errno;
  }
  return ::kill(impl_->pid, sig) == 0 ? 0 : -errno;
}

}  // namespace Host
}  // namespace L4Re
