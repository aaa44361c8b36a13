// A task replacing its program while keeping its capability table (the
// runtime of a TA task hands over to the TA image this way): the table is
// handed to the new program as a starter would hand it to a new task.
#include <errno.h>
#include <fcntl.h>
#include <l4/host/task_process.h>
#include <l4/re/env.h>
#include <l4/sys/boot_flags.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "cap_table.h"
#include "env_state.h"
#include "process_exec.h"

namespace L4Re {
namespace Host {
namespace {

// Returns only when the program could not be replaced, with a negative error number. A program_fd
// of -1 means the program is given by its path alone.
int exec_impl(std::string const &program, int program_fd, std::vector<std::string> const &args) {
  using namespace l4host;
  // Table entries carry no names, so they are recovered from the environment list by slot.
  std::map<unsigned long, std::string> names;
  if (l4re_env_t const *env = l4re_env())
    for (l4re_env_cap_entry_t const *e = env->caps; e && e->flags != ~0UL; ++e)
      names[l4_cap_slot(e->cap)] = std::string(e->name, strnlen(e->name, L4RE_ENV_CAP_NAME_LEN));

  std::vector<Cap_grant> grants;
  Cap_table &t = Cap_table::get();
  // Slot 0 is left out because decode_grants refuses it, and one refused entry fails the whole
  // setting.
  for (unsigned long slot = 1; slot < Cap_table::kSlots; ++slot) {
    Cap_entry e = t.lookup(slot << L4_CAP_SHIFT);
    if (!e.obj) continue;
    Export x = e.obj->export_to(e.rights);
    // An object that exports nothing can still travel by its kind alone if is_own_kind accepts it;
    // otherwise its slot is left out.
    if (x.kind == Kind::None && is_own_kind(e.obj->kind())) x.kind = e.obj->kind();
    if (x.kind == Kind::None) continue;
    Cap_grant g;
    g.slot = slot;
    g.kind = x.kind;
    g.rights = e.rights;
    g.id = x.id;
    // The grant shares ownership, so the descriptor numbers written into the setting stay open
    // even if another thread empties the slot.
    g.fds = std::move(x.fds);
    auto n = names.find(slot);
    if (n != names.end()) g.name = n->second;
    grants.push_back(std::move(g));
  }

  std::vector<std::string> env_strings = environment_for_task();
  // Passes the current word, including a change made through l4host_set_boot_flags since start-up.
  env_strings.push_back(std::string(kBootFlagsSetting) + "=" + std::to_string(tee_boot_flags_read()));
  env_strings.push_back(std::string(kKipPolicySetting) + "=" + std::to_string(kip_policy()));
  env_strings.push_back(std::string(kCapsSetting) + "=" + encode_grants(grants));
  if (char const *aux = getenv(kAuxSetting)) env_strings.push_back(std::string(kAuxSetting) + "=" + aux);
  int note = exit_note_fd();
  if (note >= 0) env_strings.push_back(std::string(kExitNoteSetting) + "=" + std::to_string(note));

  Exec_plan plan = plan_exec(program, program_fd, args);
  // Leaves before any close-on-exec flag of the grants is touched, so there is nothing to undo.
  if (plan.error) return -plan.error;
  std::vector<char *> envp;
  // These pointers borrow the strings' own storage, so env_strings must not grow or change from
  // here on.
  for (auto &s : env_strings) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings = plan.argv;
  std::vector<char *> argv;
  for (auto &s : arg_strings) argv.push_back(&s[0]);
  argv.push_back(nullptr);

  // Records just the descriptors whose flag was really cleared, for the way back after a failed
  // exec.
  std::vector<int> cleared;
  for (auto const &g : grants)
    for (auto const &fd : g.fds)
      if (fcntl(fd->get(), F_SETFD, 0) == 0) cleared.push_back(fd->get());
  if (note >= 0) fcntl(note, F_SETFD, 0);
  int err = run_plan(plan, argv.data(), envp.data());
  // Still here: the descriptors stay this program's only.
  for (int fd : cleared) fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (note >= 0) fcntl(note, F_SETFD, FD_CLOEXEC);
  if (plan.keep_fd >= 0) fcntl(plan.keep_fd, F_SETFD, FD_CLOEXEC);
  return -err;
}

}  // namespace

int exec_keeping_caps(std::string const &program, std::vector<std::string> const &args) {
  return exec_impl(program, -1, args);
}

int exec_keeping_caps_dataspace(l4_cap_idx_t program, std::vector<std::string> const &args) {
  // The first argument doubles as the program's name below, so an empty list cannot be served.
  if (args.empty()) return -EINVAL;
  int err = 0;
  // Held in this frame so that the descriptor stays open throughout exec_impl.
  l4host::Shared_fd fd = l4host::dataspace_program(program, &err);
  if (!fd) return -err;
  return exec_impl(args[0], fd->get(), args);
}

}  // namespace Host
}  // namespace L4Re
