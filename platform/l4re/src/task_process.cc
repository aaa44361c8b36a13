#include <errno.h>
#include <fcntl.h>
#include <l4/host/task_process.h>
#include <l4/re/c/rm.h>
#include <l4/re/env.h>
#include <l4/sys/boot_flags.h>
#include <l4/sys/err.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "cap_table.h"
#include "dataspace_object.h"
#include "end_report.h"
#include "env_state.h"
#include "log_relay.h"
#include "process_exec.h"
#include "rm_record.h"
#include "task_objects.h"

namespace L4Re {
namespace Host {

using l4host::Cap_grant;

struct Task_process::Impl {
  std::vector<Cap_grant> grants;
  std::vector<std::pair<std::string, std::string>> settings;
  std::vector<Region> regions;
  std::shared_ptr<l4host::Rm_record> rm;  // regions recorded for the task
  std::string log_tag;
  l4_addr_t stack_top = 0;
  unsigned long stack_size = 0;
  l4_addr_t stack_pointer = 0;
  bool omit_aux = false;
  bool report_end = true;
  bool end_with_starter = false;
  unsigned long next_named = L4RE_FIRST_NAMED_SLOT;
  pid_t pid = -1;
  int pidfd = -1;
  bool reaped = false;
  Exit exit;
  std::shared_ptr<l4host::End_report> end_report;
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
  // Objects every task has its own of: the task gets one of the kind.
  if (x.kind == l4host::Kind::None && l4host::is_own_kind(e.obj->kind())) x.kind = e.obj->kind();
  if (x.kind == l4host::Kind::None) return -L4_EINVAL;
  // The task's own region map and log: the layout and the tag go with them.
  if (slot == l4_cap_slot(L4RE_RM_CAP))
    if (auto rm = std::dynamic_pointer_cast<l4host::Rm_record>(e.obj)) impl_->rm = rm;
  if (slot == l4_cap_slot(L4RE_LOG_CAP))
    if (std::string const *tag = l4host::log_tag_of(e.obj.get())) impl_->log_tag = *tag;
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
void Task_process::set_stack_pointer(l4_addr_t sp) { impl_->stack_pointer = sp; }
void Task_process::add_region(Region const &r) { impl_->regions.push_back(r); }
std::vector<Task_process::Region> const &Task_process::regions() const { return impl_->regions; }
l4_addr_t Task_process::stack_top() const { return impl_->stack_top; }
unsigned long Task_process::stack_size() const { return impl_->stack_size; }
void Task_process::omit_aux() { impl_->omit_aux = true; }
void Task_process::report_end_to_parent(bool on) { impl_->report_end = on; }
void Task_process::end_with_starter(bool on) { impl_->end_with_starter = on; }

namespace {

std::string hex(unsigned long long v) {
  char b[24];
  snprintf(b, sizeof(b), "0x%llx", v);
  return b;
}

// One region of the layout setting: start, size, flags, offset in the
// descriptor, descriptor (-1: kept free).
void add_layout_entry(std::string &out, l4_addr_t start, unsigned long size, unsigned long flags,
                      l4_uint64_t offset, int fd) {
  if (!out.empty()) out += ';';
  out += hex(start) + ':' + hex(size) + ':' + hex(flags) + ':' + hex(offset) + ':' + std::to_string(fd);
}

// The descriptor and offset behind a dataspace of this task's table.
bool dataspace_backing(l4host::Kobject_ptr const &obj, l4host::Shared_fd *fd, l4_uint64_t *offset,
                       bool *writable, unsigned rights) {
  if (!obj || obj->kind() != l4host::Kind::Dataspace) return false;
  auto *d = static_cast<l4host::Ds_object *>(obj.get());
  *fd = d->fd();
  *offset = d->offset();
  *writable = rights & L4_CAP_FPAGE_W;
  return true;
}

}  // namespace

int Task_process::start(std::string const &program, std::vector<std::string> const &args) {
  return start_impl(program, -1, args);
}

int Task_process::start_dataspace(l4_cap_idx_t program, std::vector<std::string> const &args) {
  if (args.empty()) return -EINVAL;
  int err = 0;
  l4host::Shared_fd fd = l4host::dataspace_program(program, &err);
  if (!fd) return -err;
  return start_impl(args[0], fd->get(), args);
}

int Task_process::start_impl(std::string const &program, int program_fd, std::vector<std::string> const &args) {
  using namespace l4host;
  if (impl_->pid > 0) return -EBUSY;
  Exec_plan plan = plan_exec(program, program_fd, args);
  if (plan.error) return -plan.error;

  // Everything the child needs is built before fork: it only execs.
  std::vector<std::string> env_strings = environment_for_task();
  bool flags_set = false, policy_set = false;
  for (auto const &kv : impl_->settings) {
    env_strings.push_back(kv.first + "=" + kv.second);
    flags_set |= kv.first == kBootFlagsSetting;
    policy_set |= kv.first == kKipPolicySetting;
  }
  // The boot flags and the policy word are the whole system's: a task sees
  // its starter's unless told otherwise.
  if (!flags_set)
    env_strings.push_back(std::string(kBootFlagsSetting) + "=" + std::to_string(tee_boot_flags_read()));
  if (!policy_set) env_strings.push_back(std::string(kKipPolicySetting) + "=" + std::to_string(kip_policy()));
  env_strings.push_back(std::string(kCapsSetting) + "=" + encode_grants(impl_->grants));

  std::vector<int> pass;
  for (auto const &g : impl_->grants)
    for (auto const &fd : g.fds) pass.push_back(fd->get());

  // The layout: the regions the loader recorded in the task's region map
  // and those added here, each dataspace by its descriptor.
  // Each descriptor goes as a copy of its own: the task takes ownership of
  // what its layout names, apart from the same descriptors in its grants.
  std::string layout;
  std::map<int, Shared_fd> layout_fds;
  auto add = [&](l4_addr_t start, unsigned long size, unsigned long flags, l4_addr_t offs,
                 Kobject_ptr const &ds, unsigned rights) {
    Shared_fd fd;
    l4_uint64_t base = 0;
    bool writable = false;
    if (!dataspace_backing(ds, &fd, &base, &writable, rights)) {
      add_layout_entry(layout, start, size, flags, 0, -1);
      return;
    }
    if (!writable) flags |= L4RE_RM_READ_ONLY;
    Shared_fd &copy = layout_fds[fd->get()];
    if (!copy) {
      copy = share_fd(fcntl(fd->get(), F_DUPFD_CLOEXEC, 0));
      if (!copy) {
        add_layout_entry(layout, start, size, flags, 0, -1);
        return;
      }
      pass.push_back(copy->get());
    }
    add_layout_entry(layout, start, size, flags, base + offs, copy->get());
  };
  if (impl_->rm)
    for (auto const &r : impl_->rm->regions()) add(r.start, r.size, r.flags, r.offset, r.ds, r.rights);
  for (auto const &r : impl_->regions) {
    Cap_entry e = Cap_table::get().lookup(r.ds);
    add(r.start, r.size, r.flags, r.offset, e.obj, e.rights);
  }
  if (!layout.empty()) env_strings.push_back(std::string(kLayoutSetting) + "=" + layout);
  if (impl_->stack_size)
    env_strings.push_back(std::string(kStackSetting) + "=" + hex(impl_->stack_top) + ':' + hex(impl_->stack_size) +
                          ':' + hex(impl_->stack_pointer));
  env_strings.push_back(std::string(kAuxSetting) + "=" +
                        (impl_->omit_aux ? std::string("none") : hex(L4RE_KIP_CAP) + ":0:0"));

  // The end report needs the parent gate and a note from the task that it
  // sent its value itself.
  std::shared_ptr<End_report> report;
  int note_w = -1;
  if (impl_->report_end) {
    for (auto const &g : impl_->grants)
      if (g.slot == l4_cap_slot(L4RE_PARENT_CAP) && g.kind == Kind::Gate && !g.fds.empty())
        report = End_report::make(g.fds[0], g.rights, &note_w);
    if (report) {
      env_strings.push_back(std::string(kExitNoteSetting) + "=" + std::to_string(note_w));
      pass.push_back(note_w);
    }
  }

  // The task's output goes through a relay that starts each line with the
  // tag of its log.
  int relay_w = -1;
  if (!impl_->log_tag.empty()) relay_w = start_log_relay(log_line_prefix(impl_->log_tag));

  std::vector<char *> envp;
  for (auto &s : env_strings) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings = plan.argv;
  std::vector<char *> argv;
  for (auto &s : arg_strings) argv.push_back(&s[0]);
  argv.push_back(nullptr);

  int status_pipe[2];
  if (pipe2(status_pipe, O_CLOEXEC) != 0) {
    int err = errno;
    if (note_w >= 0) close(note_w);
    if (relay_w >= 0) close(relay_w);
    return -err;
  }
  pid_t const starter = getpid();
  bool const end_with_starter = impl_->end_with_starter;
  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    close(status_pipe[0]);
    close(status_pipe[1]);
    if (note_w >= 0) close(note_w);
    if (relay_w >= 0) close(relay_w);
    return -err;
  }
  if (pid == 0) {
    // A starter that ended before this took hold is seen through the new
    // parent.
    if (end_with_starter && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != starter)) _exit(127);
    for (int fd : pass) fcntl(fd, F_SETFD, 0);
    if (relay_w >= 0) {
      dup2(relay_w, STDOUT_FILENO);
      dup2(relay_w, STDERR_FILENO);
    }
    int err = run_plan(plan, argv.data(), envp.data());
    ssize_t n = write(status_pipe[1], &err, sizeof(err));
    (void)n;
    _exit(127);
  }
  close(status_pipe[1]);
  if (note_w >= 0) close(note_w);
  if (relay_w >= 0) close(relay_w);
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
  // The task has its own copies now. Keeping them here would keep the
  // server end of every gate it serves open in this task: a caller would
  // then wait for ever on a gate whose task has died.
  impl_->grants.clear();
  impl_->pidfd = int(syscall(SYS_pidfd_open, pid, 0));
  if (report && impl_->pidfd >= 0) {
    report->watch(pid, impl_->pidfd);
    impl_->end_report = report;
  }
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
    // The end report looks at the ended process before it is reaped.
    if (impl_->end_report) impl_->end_report->wait_done();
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
