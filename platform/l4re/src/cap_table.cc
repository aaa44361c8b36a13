/*
 * Maps capability selectors to kernel objects and their rights, in one table shared by the whole
 * process. Each operation on a selector first refuses the invalid bit, slot 0 and slots from
 * kSlots up, then works on the entry under a single mutex. Lookups give back a copy, which the
 * caller uses after the lock is dropped.
 */
#include "cap_table.h"

namespace l4host {

Cap_table &Cap_table::get() {
  static Cap_table *t = new Cap_table();  // lives until exit; threads may still use it
  return *t;
}

Cap_entry Cap_table::lookup(l4_cap_idx_t sel) const {
  if (l4_is_invalid_cap(sel)) return {};
  unsigned long slot = l4_cap_slot(sel);
  if (slot == 0 || slot >= kSlots) return {};
  std::lock_guard<std::mutex> g(mu_);
  return slots_[slot];
}

bool Cap_table::install(l4_cap_idx_t sel, Kobject_ptr obj, unsigned rights) {
  if (l4_is_invalid_cap(sel)) return false;
  unsigned long slot = l4_cap_slot(sel);
  if (slot == 0 || slot >= kSlots) return false;
  // Declared outside the locked block so that it outlives the guard: mu_ is not recursive, and an
  // object whose destruction came back to this table would deadlock.
  Cap_entry old;
  {
    std::lock_guard<std::mutex> g(mu_);
    old = std::move(slots_[slot]);
    slots_[slot] = Cap_entry{std::move(obj), rights & L4_CAP_FPAGE_RWSD};
  }
  return true;  // old is released outside the lock
}

Cap_entry Cap_table::remove(l4_cap_idx_t sel) {
  if (l4_is_invalid_cap(sel)) return {};
  unsigned long slot = l4_cap_slot(sel);
  if (slot == 0 || slot >= kSlots) return {};
  std::lock_guard<std::mutex> g(mu_);
  Cap_entry e = std::move(slots_[slot]);
  // The move leaves the plain rights number behind, so the slot is reset explicitly.
  slots_[slot] = Cap_entry{};
  return e;
}

void Cap_table::set_rights(l4_cap_idx_t sel, unsigned rights) {
  if (l4_is_invalid_cap(sel)) return;
  unsigned long slot = l4_cap_slot(sel);
  if (slot == 0 || slot >= kSlots) return;
  std::lock_guard<std::mutex> g(mu_);
  slots_[slot].rights = rights & L4_CAP_FPAGE_RWSD;
}

}  // namespace l4host
