// A TEE task as a host process: the capabilities it is given (from this
// task's table, into the slots it will see), the layout recorded for it, and
// the process that runs its program. Whoever starts a task (the launcher,
// the TA loader) uses this; a started task reads what it was given through
// start_layout() and l4re_aux() (<l4/re/l4aux.h>).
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
    unsigned long flags;                 // region-map flags (read-only 0x01)
    l4_cap_idx_t ds = L4_INVALID_CAP;    // attached there; invalid: kept free
    l4_addr_t offset = 0;                // offset in the dataspace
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
  // rights no wider than this task holds. Gates, threads, dataspaces (the
  // KIP dataspace in slot 11) and interrupts travel as they are. A factory,
  // scheduler, log, region map or memory allocator becomes the task's own
  // object of that kind: a scheduler keeps its limits, a log's tag starts
  // every line the task writes to its output, and a region map a memory
  // allocator made takes the regions recorded in it to the task. Returns 0
  // or a negative error (-L4_EINVAL bad slot or object, -L4_EEXIST slot
  // taken).
  long map_cap(l4_cap_idx_t src, unsigned long slot, unsigned rights);
  // The same, into the next free named slot (from 14) under a name of at
  // most 16 characters. A name may be given more than once: each gets its
  // own slot, and a lookup by name finds the first.
  long add_named_cap(char const *name, l4_cap_idx_t src, unsigned rights);
  // Environment setting of the process. Without L4RE_BOOT_FLAGS or
  // L4RE_KIP_POLICY the task gets this task's boot flags and policy word.
  void set_setting(std::string const &key, std::string const &value);

  // Layout the loader decided for the task. Regions with a dataspace are
  // mapped at their addresses in the task before its program runs (where
  // the host's own mappings leave room), ranges without one kept free;
  // the task sees them through start_layout().
  void set_stack(l4_addr_t top, unsigned long size);
  // The task's stack pointer at start: its start-up stack (argument count,
  // arguments, environment, auxiliary vector) begins there, in a region of
  // the layout.
  void set_stack_pointer(l4_addr_t sp);
  void add_region(Region const &r);
  std::vector<Region> const &regions() const;
  l4_addr_t stack_top() const;
  unsigned long stack_size() const;
  // The task gets no auxiliary block: l4re_aux() answers null there. By
  // default it gets one (binary name, KIP slot index 0xB000, 0, 0) unless
  // its start-up stack names its own (auxiliary vector entry 0xF0).
  void omit_aux();
  // Whether an end without an exit value (a kill, a crash, _exit) is sent
  // to the parent capability (slot 10) as the exit signal with the value
  // 0x80000000 | the wait status. On by default.
  void report_end_to_parent(bool on);
  // Whether the task ends (SIGKILL) when its starter ends, as a task dies
  // with the capabilities of the task that made it; off by default. The
  // host ties this to the thread that calls start(): only a thread that
  // lives as long as its program may start such a task.
  void end_with_starter(bool on);

  // Runs program with args (args[0] is the program name the task sees,
  // also under the emulator). Returns 0 or -errno (also when the program
  // cannot be executed).
  int start(std::string const &program, std::vector<std::string> const &args);
  // The same with the program in a dataspace (an executable image in an
  // allocated dataspace or memfd); args must name at least argv[0].
  int start_dataspace(l4_cap_idx_t program, std::vector<std::string> const &args);

  pid_t pid() const;
  // Readable when the process has ended (-1 when not available).
  int pidfd() const;
  // Waits for the end: 0 with how filled, -ETIMEDOUT, or -errno.
  int wait(int timeout_ms, Exit *how);
  int kill(int sig);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int start_impl(std::string const &program, int program_fd, std::vector<std::string> const &args);
};

// In a started task: what its starter recorded. Each region says whether it
// could be placed at its address here (false where the host's own mappings
// are).
struct Start_layout {
  l4_addr_t stack_top = 0;
  unsigned long stack_size = 0;
  l4_addr_t stack_pointer = 0;  // 0: no start-up stack
  std::vector<Task_process::Region> regions;
  std::vector<bool> placed;
};
Start_layout const &start_layout();

// Replaces this task's program, keeping its capability table: every
// capability that can be handed to a task stays in its slot with its name,
// and the exit report to the parent stays armed. The layout and start-up
// stack do not outlive the old program. Under the emulator argv[0] stays
// args[0]. Returns only on failure, with -errno.
int exec_keeping_caps(std::string const &program, std::vector<std::string> const &args);
int exec_keeping_caps_dataspace(l4_cap_idx_t program, std::vector<std::string> const &args);

}  // namespace Host
}  // namespace L4Re
