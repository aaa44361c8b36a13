// The least of the platform's program-loader library the TA loader builds
// on: the stack, the program start information and the two application
// model bases. The platform's library is not on this machine, and the
// loader uses only these few pieces of it, so they live here beside their
// one user rather than as a platform stand-in no other program would link.
// TA-side values (addresses, words on the TA's stack) are 32-bit in every
// tree: the TA is a 32-bit ARM task also where the loader is built for the
// host.
#pragma once

#include <l4/sys/types.h>
#include <stddef.h>
#include <stdint.h>

namespace Ldr {

// The start information of a program: where its UTCBs and KIP lie, where it
// starts, what the interpreter needs, and the standard objects it gets.
struct Prog_start_info {
  uint32_t utcbs_start = 0xB3000000;
  uint8_t utcbs_log2size = 12;
  uint32_t kip = 0xA0000000;
  uint32_t entry = 0;
  // Dynamic loading: the program's own entry, its program headers and the
  // interpreter's relocation (0 when there is none).
  uint32_t dyn_exec_entry = 0;
  uint32_t dyn_phdrs = 0;
  uint32_t dyn_num_phdrs = 0;
  uint32_t dyn_interp_base = 0;
  uint32_t ldr_flags = 0;
  uint32_t l4re_dbg = 0;
  bool has_interp = false;
  // The standard objects, as the loader's capabilities.
  l4_cap_idx_t parent = L4_INVALID_CAP;
  l4_cap_idx_t rm = L4_INVALID_CAP;
  l4_cap_idx_t mem_alloc = L4_INVALID_CAP;
  l4_cap_idx_t log = L4_INVALID_CAP;
  l4_cap_idx_t factory = L4_INVALID_CAP;
  l4_cap_idx_t scheduler = L4_INVALID_CAP;
};

// A stack that grows down and is written before its program runs.
class Stack {
 public:
  virtual ~Stack() = default;
  // Moves the stack pointer down by size and copies data there (data may be
  // null: the room is left zero); returns the loader-side address.
  virtual void *push_bytes(void const *data, size_t size) = 0;
  // The stack pointer aligned down to 2^order bytes.
  virtual void align(unsigned order) = 0;
  // The TA-side address of a loader-side one.
  virtual uint32_t target_addr(void const *local) const = 0;

  template <typename T>
  T *push(T const &v) {
    return static_cast<T *>(push_bytes(&v, sizeof(T)));
  }
};

// A stack in another task, written through a mapping in the loader.
template <typename Base>
class Remote_stack : public Base {
 public:
  using Base::Base;
};

// The standard slots of a started task.
struct Remote_app_std_caps {
  enum : unsigned {
    Task = 1,
    Factory = 2,
    Thread = 3,
    Rm = 5,
    Mem_alloc = 7,
    Log = 9,
    Parent = 10,
    Kip = 11,
    Scheduler = 12,
    Dbg_events = 13,
    First_free = 14,
  };
};

// The priority the main thread starts at, in its own scheduler's range.
struct Remote_app_std_prios {
  enum : unsigned { Default_thread_prio = 2 };
};

template <typename STACK, typename PSI>
class Base_app_model {
 public:
  using Stack = STACK;
  using Prog_info = PSI;
  virtual ~Base_app_model() = default;

  STACK &stack() { return stack_; }
  STACK const &stack() const { return stack_; }
  PSI &prog_info() { return info_; }
  PSI const &prog_info() const { return info_; }

 protected:
  STACK stack_;
  PSI info_;
};

template <typename Model, typename Std_caps, typename Std_prios>
class Remote_app_model : public Model {
 public:
  using Caps = Std_caps;
  using Prios = Std_prios;
  using Model::Model;
};

}  // namespace Ldr
