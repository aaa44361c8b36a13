// A region map a memory allocator makes for a task that is still being
// built: it records what the starter attaches and reserves there (refusing
// overlaps) without mapping anything in this process. Handed to the task
// in slot 5, the recorded layout goes with it (Task_process).
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "kobject.h"

namespace l4host {

class Rm_record : public Kernel_object {
 public:
  struct Entry {
    l4_addr_t start;
    unsigned long size;
    unsigned long flags;
    l4_addr_t offset;
    Kobject_ptr ds;  // null for a reserved region
    unsigned rights;
  };

  Kind kind() const override { return Kind::Region_map; }
  // The task gets a region map of its own; the layout travels beside it.
  Export export_to(unsigned) const override {
    Export x;
    x.kind = Kind::Region_map;
    return x;
  }

  std::vector<Entry> regions() const;
  std::vector<std::pair<l4_addr_t, unsigned long>> areas() const;

 protected:
  long protocol() const override;
  l4_msgtag_t serve(l4_umword_t op, l4_msgtag_t tag, l4_utcb_t *u) override;

 private:
  l4_msgtag_t attach(l4_msgtag_t tag, l4_utcb_t *u);
  l4_msgtag_t detach(l4_msgtag_t tag, l4_utcb_t *u);
  l4_msgtag_t reserve_area(l4_msgtag_t tag, l4_utcb_t *u);
  l4_msgtag_t free_area(l4_msgtag_t tag, l4_utcb_t *u);
  // A free start for size bytes at or above from, aligned; 0 when none.
  l4_addr_t search_locked(l4_addr_t from, unsigned long size, unsigned align, bool in_area) const;
  bool fits_locked(l4_addr_t start, unsigned long size, bool in_area) const;

  mutable std::mutex mu_;
  std::map<l4_addr_t, Entry> regions_;
  std::map<l4_addr_t, unsigned long> areas_;
};

}  // namespace l4host
