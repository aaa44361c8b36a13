// The task's region map: which parts of the address space are reserved
// areas, attached dataspaces, and pages received as memory items. Memory
// is mmap'ed from the backing descriptors, so every attached or received
// page can be sent on to another task as (descriptor, offset, size).
#pragma once

#include <l4/sys/types.h>

#include <map>
#include <mutex>

#include "fd.h"

namespace l4host {

// What backs a range: a descriptor and the offset of the range's start.
struct Backing {
  Shared_fd fd;
  l4_uint64_t offset = 0;
  bool writable = false;
};

class Region_map {
 public:
  static Region_map &get();

  // Reserves size bytes at *start (or, with search, anywhere aligned to
  // 2^align). 0 or -L4_ENOMEM / -L4_EADDRNOTAVAIL / -L4_EINVAL.
  long reserve_area(l4_addr_t *start, unsigned long size, bool search, unsigned align);
  // Frees an area; pages received into it go, attached regions stay.
  long free_area(l4_addr_t start);

  // Places a range for a region: at *start, or searched (inside an area
  // when in_area). 0 or a negative error; the range is then PROT_NONE.
  long place(l4_addr_t *start, unsigned long size, bool search, bool in_area, unsigned align);
  // Records an attached region over a placed range, mapping the backing
  // when it has a descriptor. ds is the capability given at attach.
  long add_region(l4_addr_t start, unsigned long size, l4_cap_idx_t ds, Backing const &b);
  // Detaches the region holding addr, or with overlap every region that
  // overlaps [addr, addr + size). Returns the number detached (the last
  // one's capability in *ds), 0 when none.
  long detach(l4_addr_t addr, unsigned long size, bool overlap, l4_cap_idx_t *ds);

  // Receives a memory item: maps len bytes of the backing at addr, which
  // must lie in an area or a region. False when it does not.
  bool map_received(l4_addr_t addr, unsigned long len, Backing const &b);
  // Drops received pages in [addr, addr + len).
  void unmap_received(l4_addr_t addr, unsigned long len);
  // The backing of [addr, addr + len) when one descriptor holds all of it.
  bool backing_of(l4_addr_t addr, unsigned long len, Backing *out);

 private:
  struct Region {
    unsigned long size;
    l4_cap_idx_t ds;
    Backing b;
  };
  bool in_area_locked(l4_addr_t a, unsigned long len) const;
  bool in_region_locked(l4_addr_t a, unsigned long len) const;
  bool overlaps_locked(l4_addr_t a, unsigned long len) const;
  // Makes [a, a + len) inaccessible again (reserved) or gives it back.
  void release_range_locked(l4_addr_t a, unsigned long len);

  std::mutex mu_;
  std::map<l4_addr_t, unsigned long> areas_;
  std::map<l4_addr_t, Region> regions_;
  std::map<l4_addr_t, Region> received_;
};

}  // namespace l4host
