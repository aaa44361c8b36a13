// A TEE task as a host process: the capabilities it is given (from this
// task's table, into the slots it will see), the layout recorded for it, and
// the process that runs its program. Whoever starts a task (the launcher,
// the TA loader) uses this.
#pragma once

#include <l4/sys/types.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace L4Re {
namespace Host {

class Task_process {
 public:
  struct Region {
    l4_addr_t start;
    unsigned long size;
    unsigned long flags;
  };
  struct Exit {
    bool exited = false;  // ended through exit with status
    int status = 0;       // exit status as the host keeps it (8 bits)
    int signal = 0;       // signal that killed it, when not exited
  };

  Task_process();
  ~Task_process();
  Task_process(Task_process const &) = delete;
  Task_process &operator=(Task_process const &) = delete;

  // Gives the task one of this task's capabilities in the given slot, with
  // rights no wider than this task holds. Gates and threads can be given;
  // the task, factory and scheduler of a task are its own. Returns 0 or a
  // negative error (-L4_EINVAL bad slot or object, -L4_EEXIST slot taken).
  long map_cap(l4_cap_idx_t src, unsigned long slot, unsigned rights);
  // The same, into the next free named slot (from 14) under a name of at
  // most 16 characters.
  long add_named_cap(char const *name, l4_cap_idx_t src, unsigned rights);
  // Environment setting of the process. Without L4RE_BOOT_FLAGS the task
  // gets this task's boot flags.
  void set_setting(std::string const &key, std::string const &value);

  // Layout the loader decided for the task; kept for inspection.
  void set_stack(l4_addr_t top, unsigned long size);
  void add_region(Region const &r);
  std::vector<Region> const &regions() const;
  l4_addr_t stack_top() const;
  unsigned long stack_size() const;

  // Runs program with args (args[0] is the program name the task sees).
  // Returns 0 or -errno (also when the program cannot be executed).
  int start(std::string const &program, std::vector<std::string> const &args);

  pid_t pid() const;
  // Readable when the process has ended (-1 when not available).
  int pidfd() const;
  // Waits for the end: 0 with how filled, -ETIMEDOUT, or -errno.
  int wait(int timeout_ms, Exit *how);
  int kill(int sig);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Host
}  // namespace L4Re
