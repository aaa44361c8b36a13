// The task's capability table: slot number to object and rights.
#pragma once

#include <l4/sys/types.h>

#include <mutex>
#include <vector>

#include "kobject.h"

namespace l4host {

struct Cap_entry {
  Kobject_ptr obj;
  unsigned rights = 0;
};

class Cap_table {
 public:
  static constexpr unsigned long kSlots = 1UL << 14;

  static Cap_table &get();

  // The entry a selector names; empty for an invalid selector or slot.
  Cap_entry lookup(l4_cap_idx_t sel) const;
  // Puts an object into a slot, replacing what it held. False when the
  // selector is invalid or outside the table.
  bool install(l4_cap_idx_t sel, Kobject_ptr obj, unsigned rights);
  // Empties the slot and returns what it held.
  Cap_entry remove(l4_cap_idx_t sel);
  void set_rights(l4_cap_idx_t sel, unsigned rights);

  // Held across fork() so the child never inherits a locked table.
  std::mutex &mutex() { return mu_; }

 private:
  Cap_table() : slots_(kSlots) {}
  mutable std::mutex mu_;
  std::vector<Cap_entry> slots_;
};

}  // namespace l4host
