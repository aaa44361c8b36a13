// The process that runs a TA's task on the host layer, and the one seam
// through which tests record a start instead of running it. On the target
// the factory creates the task and its thread; here a task is a process,
// so the ELF loader hands what it built (capabilities by slot, the start-up
// stack, the program) to a Ta_process.
#pragma once

#include <l4/sys/types.h>
#include <stdint.h>
#include <sys/types.h>

#include <memory>
#include <vector>

#include "cap_push.h"

namespace ZtaLoader {

// A range of the TA's address space as the loader attached or kept it.
struct Ta_region {
  uint32_t start;
  uint32_t size;
  uint32_t flags;      // region flags (read-only 0x01, reserved 0x08)
  l4_cap_idx_t ds;     // invalid: kept free
  uint32_t offset;     // in the dataspace
};

struct Ta_start {
  l4_cap_idx_t program;   // the runtime's dataspace
  char const *argv0;
  uint32_t entry;         // where the main thread starts (TA-side)
  uint32_t sp;            // the start-up stack pointer (TA-side)
  uint32_t stack_top;
  uint32_t stack_size;
  uint8_t const *stack;   // loader-side bytes from sp up to stack_top
  std::vector<Ta_region> const *layout;
};

class Ta_process : public Cap_target {
 public:
  // map() of Cap_target puts one of the loader's capabilities into the
  // slot of dst_index; gates the TA serves (kServedGate) go with the right
  // to serve them, everything else only with the right to call it.

  // Runs the task. 0 or a negative error.
  virtual int start(Ta_start const &s) = 0;
  // Ends the task (deleting it); the end is reported to its parent gate.
  virtual void kill() = 0;
  // The running task as the platform names its callers
  // (L4Re::Host::caller_task_id); -1 before the start.
  virtual pid_t task_id() const { return -1; }
  // Whether the started task still runs, seen through its end descriptor
  // at this moment: once it has ended its number may name another task.
  virtual bool running() const { return false; }
};

std::unique_ptr<Ta_process> make_ta_process();

// Tests record starts through this; null restores the host process.
using Ta_process_maker = std::unique_ptr<Ta_process> (*)();
void set_ta_process_maker(Ta_process_maker maker);

}  // namespace ZtaLoader
