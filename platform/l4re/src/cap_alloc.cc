// The capability-slot allocator: a range of slots after the named
// capabilities, guarded by a lock word taken by compare-and-exchange (10 us
// sleeps between attempts) and released by an exchange with 0.
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/re/util/cap_alloc>
#include <l4/sys/task.h>
#include <l4/util/atomic.h>
#include <unistd.h>

#include <vector>

#include "cap_table.h"

namespace l4host {
namespace {

constexpr unsigned long kAllocSlots = 4096;

// Hands out slots first_ to first_ + count_ - 1. Index i in refs_ and used_ stands for slot first_
// + i, and both arrays change only under lock_ once built.
class Slot_allocator {
 public:
  Slot_allocator() {
    first_ = l4re_env()->first_free_cap;
    if (first_ < L4RE_FIRST_NAMED_SLOT) first_ = L4RE_FIRST_NAMED_SLOT;
    count_ = kAllocSlots;
    if (first_ + count_ > Cap_table::kSlots) count_ = Cap_table::kSlots - first_;
    refs_.assign(count_, 0);
    used_.assign(count_, 0);
  }

  // The search starts just after the slot handed out last and wraps round, so a freed slot is not
  // reused at once: after index 5 it looks at 6 first, and reaches 5 again last. The new slot
  // starts with 0 references; a counting holder must call take() itself.
  l4_cap_idx_t alloc() {
    Guard g(lock_);
    for (unsigned long n = 0; n < count_; ++n) {
      unsigned long i = (hint_ + n) % count_;
      if (!used_[i]) {
        used_[i] = 1;
        refs_[i] = 0;
        hint_ = (i + 1) % count_;
        return (first_ + i) << L4_CAP_SHIFT;
      }
    }
    return L4_INVALID_CAP;
  }

  // Bookkeeping only: whatever the slot names stays mapped, so callers that want it gone unmap
  // first.
  bool free(l4_cap_idx_t cap) {
    unsigned long i;
    if (!index(cap, &i)) return false;
    Guard g(lock_);
    used_[i] = 0;
    refs_[i] = 0;
    return true;
  }

  void take(l4_cap_idx_t cap) {
    unsigned long i;
    if (!index(cap, &i)) return;
    Guard g(lock_);
    ++refs_[i];
  }

  // True when the last reference went.
  bool release(l4_cap_idx_t cap) {
    unsigned long i;
    if (!index(cap, &i)) return false;
    Guard g(lock_);
    // A count of 0 stays as it is; lowering it would wrap the unsigned value, and the slot would
    // never seem released.
    if (refs_[i] == 0) return false;
    return --refs_[i] == 0;
  }

  // Runs without the lock, since first_ and count_ do not change after construction.
  bool index(l4_cap_idx_t cap, unsigned long *i) const {
    if (l4_is_invalid_cap(cap)) return false;
    unsigned long slot = l4_cap_slot(cap);
    if (slot < first_ || slot >= first_ + count_) return false;
    *i = slot - first_;
    return true;
  }

  unsigned long first() const { return first_; }
  unsigned long count() const { return count_; }

 private:
  // Not recursive: a thread that takes the guard while already holding it would sleep and retry
  // for ever.
  struct Guard {
    explicit Guard(long &w) : w_(w) {
      while (!l4_atomic_cmpxchg(&w_, 0, 1)) usleep(10);
    }
    ~Guard() { l4_atomic_xchg(&w_, 0); }
    long &w_;
  };

  long lock_ = 0;
  unsigned long first_;
  unsigned long count_;
  unsigned long hint_ = 0;
  std::vector<uint32_t> refs_;
  std::vector<uint8_t> used_;
};

// Built on first use, because the constructor reads the environment, and never destroyed.
Slot_allocator &slots() {
  static Slot_allocator *a = new Slot_allocator();
  return *a;
}

}  // namespace
}  // namespace l4host

using l4host::slots;

extern "C" {

l4_cap_idx_t l4re_util_cap_alloc(void) { return slots().alloc(); }
void l4re_util_cap_free(l4_cap_idx_t cap) { slots().free(cap); }
void l4re_util_cap_free_um(l4_cap_idx_t cap) {
  unsigned long i;
  if (!slots().index(cap, &i)) return;
  // Unmapping comes before freeing: once the slot is free another thread may be given it, and a
  // late unmap would remove that thread's capability.
  l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(cap, 0, L4_CAP_FPAGE_RWSD), L4_FP_ALL_SPACES);
  slots().free(cap);
}
unsigned long l4re_util_cap_first_slot(void) { return slots().first(); }
unsigned long l4re_util_cap_slot_count(void) { return slots().count(); }

}  // extern "C"

namespace L4Re {
namespace Util {

Cap_alloc cap_alloc;

// Flags of 0 skip the unmap altogether, and so does L4_FP_OTHER_SPACES, whose value is 0.
void Cap_alloc::free(L4::Cap_base cap, l4_umword_t unmap_flags) {
  if (!in_range(cap)) return;
  if (unmap_flags)
    l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(cap.cap(), 0, L4_CAP_FPAGE_RWSD), unmap_flags);
  slots().free(cap.cap());
}

void Cap_alloc::take(L4::Cap_base cap) { slots().take(cap.cap()); }

// Unlike in free(), flags of 0 here mean all spaces. The slot stays marked used until the unmap is
// done, so alloc() cannot hand it out in between.
bool Cap_alloc::release(L4::Cap_base cap, l4_umword_t unmap_flags) {
  if (!slots().release(cap.cap())) return false;
  l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(cap.cap(), 0, L4_CAP_FPAGE_RWSD),
                unmap_flags ? unmap_flags : l4_umword_t(L4_FP_ALL_SPACES));
  slots().free(cap.cap());
  return true;
}

bool Cap_alloc::in_range(L4::Cap_base cap) const {
  unsigned long i;
  return slots().index(cap.cap(), &i);
}

}  // namespace Util
}  // namespace L4Re
