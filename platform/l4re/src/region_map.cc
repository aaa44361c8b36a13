/*
 * Keeps three maps, for areas, attached regions and received pages, in step with the process's own
 * mappings. Reserved space is PROT_NONE memory, which keeps unrelated mmap calls out until a
 * backing is mapped over it. An attach takes two steps: place finds and checks a range, then
 * add_region maps and records it. One mutex guards the maps, and the helpers ending in _locked
 * expect the caller to hold it.
 */
#include "region_map.h"

#include <l4/sys/err.h>
#include <sys/mman.h>

#include <iterator>

namespace l4host {
namespace {

constexpr unsigned long kPage = 4096;

bool aligned(l4_addr_t a, unsigned align) { return (a & ((1UL << align) - 1)) == 0; }

// An inaccessible reservation anywhere, aligned to 2^align; 0 on failure.
l4_addr_t reserve_anywhere(unsigned long size, unsigned align) {
  unsigned long al = 1UL << align;
  if (al < kPage) al = kPage;
  // mmap promises no more than page alignment, so this asks for al extra bytes and trims both
  // ends. With size 0x3000 and align 16, a mapping at 0x7f0000005000 gives start 0x7f0000010000;
  // 0xb000 bytes go at the front and 0x5000 at the back.
  unsigned long span = size + al;
  if (span < size) return 0;
  void *p = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return 0;
  l4_addr_t raw = reinterpret_cast<l4_addr_t>(p);
  l4_addr_t start = (raw + al - 1) & ~(al - 1);
  if (start > raw) munmap(p, start - raw);
  l4_addr_t end = start + size;
  if (raw + span > end) munmap(reinterpret_cast<void *>(end), raw + span - end);
  return start;
}

// Takes exactly this range or fails, leaving whatever is mapped there untouched.
bool reserve_at(l4_addr_t start, unsigned long size) {
  void *want = reinterpret_cast<void *>(start);
  void *p = mmap(want, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE,
                 -1, 0);
  if (p == MAP_FAILED) return false;
  if (p != want) {  // kernels without MAP_FIXED_NOREPLACE treat it as a hint
    munmap(p, size);
    return false;
  }
  return true;
}

// MAP_FIXED replaces what lies at the range, so callers must already own it. MAP_SHARED lets
// writes reach the descriptor's memory, where its other holders see them.
bool map_backing(l4_addr_t a, unsigned long len, Backing const &b) {
  int prot = PROT_READ | (b.writable ? PROT_WRITE : 0);
  void *p = mmap(reinterpret_cast<void *>(a), len, prot, MAP_SHARED | MAP_FIXED, b.fd->get(),
                 off_t(b.offset));
  return p != MAP_FAILED;
}

unsigned long page_round(unsigned long s) { return (s + kPage - 1) & ~(kPage - 1); }

}  // namespace

Region_map &Region_map::get() {
  static Region_map *r = new Region_map();
  return *r;
}

bool Region_map::in_area_locked(l4_addr_t a, unsigned long len) const {
  auto it = areas_.upper_bound(a);
  if (it == areas_.begin()) return false;
  --it;
  // The last comparison refuses a range whose end wraps past zero.
  return a >= it->first && a + len <= it->first + it->second && a + len >= a;
}

bool Region_map::in_region_locked(l4_addr_t a, unsigned long len) const {
  auto it = regions_.upper_bound(a);
  if (it == regions_.begin()) return false;
  --it;
  return a >= it->first && a + len <= it->first + it->second.size && a + len >= a;
}

// Relies on regions being disjoint: the nearest one at or above a and the one before it decide.
bool Region_map::overlaps_locked(l4_addr_t a, unsigned long len) const {
  auto it = regions_.lower_bound(a);
  if (it != regions_.end() && it->first < a + len) return true;
  if (it != regions_.begin() && std::prev(it)->first + std::prev(it)->second.size > a) return true;
  return false;
}

long Region_map::reserve_area(l4_addr_t *start, unsigned long size, bool search, unsigned align) {
  if (!start || size == 0 || align >= sizeof(l4_addr_t) * 8) return -L4_EINVAL;
  size = page_round(size);
  std::lock_guard<std::mutex> g(mu_);
  l4_addr_t a;
  if (search) {
    a = reserve_anywhere(size, align);
    if (!a) return -L4_ENOMEM;
  } else {
    a = *start;
    if (!aligned(a, align) || !aligned(a, 12)) return -L4_EINVAL;
    if (!reserve_at(a, size)) return -L4_EEXIST;
  }
  areas_[a] = size;
  *start = a;
  return 0;
}

// Inside an area the addresses must stay reserved, so fresh PROT_NONE memory replaces the old
// pages; outside, the kernel gets them back. The choice depends on the areas recorded at this
// moment.
void Region_map::release_range_locked(l4_addr_t a, unsigned long len) {
  if (in_area_locked(a, len)) {
    mmap(reinterpret_cast<void *>(a), len, PROT_NONE,
         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
  } else {
    munmap(reinterpret_cast<void *>(a), len);
  }
}

long Region_map::free_area(l4_addr_t start) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = areas_.find(start);
  if (it == areas_.end()) return -L4_ENOENT;
  l4_addr_t end = start + it->second;
  // With the area's entry gone, a later detach of a region that stays here unmaps its range
  // instead of reserving it again.
  areas_.erase(it);
  for (auto r = received_.lower_bound(start); r != received_.end() && r->first < end;)
    r = received_.erase(r);
  // Give back every page of the area that no attached region holds.
  l4_addr_t pos = start;
  // For an area from 0x10000 to 0x14000 with a one-page region at 0x11000, this unmaps 0x10000 to
  // 0x11000, jumps to 0x12000 and unmaps the rest.
  while (pos < end) {
    auto r = regions_.upper_bound(pos);
    if (r != regions_.begin() && std::prev(r)->first + std::prev(r)->second.size > pos) {
      pos = std::prev(r)->first + std::prev(r)->second.size;
      continue;
    }
    l4_addr_t stop = (r != regions_.end() && r->first < end) ? r->first : end;
    munmap(reinterpret_cast<void *>(pos), stop - pos);
    pos = stop;
  }
  return 0;
}

// Outside an area, success leaves the range newly reserved; inside one it is merely found free,
// since the area already reserves it. No record is made before add_region.
long Region_map::place(l4_addr_t *start, unsigned long size, bool search, bool in_area, unsigned align) {
  if (!start || size == 0 || align >= sizeof(l4_addr_t) * 8) return -L4_EINVAL;
  if (align < 12) align = 12;
  size = page_round(size);
  std::lock_guard<std::mutex> g(mu_);
  if (!in_area) {
    if (search) {
      l4_addr_t a = reserve_anywhere(size, align);
      if (!a) return -L4_ENOMEM;
      *start = a;
      return 0;
    }
    if (!aligned(*start, 12)) return -L4_EINVAL;
    if (in_area_locked(*start, 1) || overlaps_locked(*start, size)) return -L4_EEXIST;
    return reserve_at(*start, size) ? 0 : -L4_EEXIST;
  }
  if (!search) {
    if (!aligned(*start, 12)) return -L4_EINVAL;
    if (!in_area_locked(*start, size)) return -L4_ENOENT;
    return overlaps_locked(*start, size) ? -L4_EEXIST : 0;
  }
  // The first aligned gap inside the area that holds *start.
  auto ar = areas_.upper_bound(*start);
  if (ar == areas_.begin()) return -L4_ENOENT;
  --ar;
  if (*start < ar->first || *start >= ar->first + ar->second) return -L4_ENOENT;
  unsigned long al = 1UL << align;
  l4_addr_t end = ar->first + ar->second;
  // Tries each aligned address from the hint up. The comparisons with *start and a end the loop
  // when rounding up or adding size wraps.
  for (l4_addr_t a = (*start + al - 1) & ~(al - 1); a >= *start && a + size <= end && a + size > a; a += al) {
    if (!overlaps_locked(a, size)) {
      *start = a;
      return 0;
    }
  }
  return -L4_ENOMEM;
}

long Region_map::add_region(l4_addr_t start, unsigned long size, l4_cap_idx_t ds, Backing const &b) {
  size = page_round(size);
  std::lock_guard<std::mutex> g(mu_);
  // Without a descriptor the range stays PROT_NONE and just the record is made, as for a served
  // dataspace, whose pages l4re_rm_attach requests afterwards.
  if (b.fd && !map_backing(start, size, b)) {
    release_range_locked(start, size);
    return -L4_ENOMEM;
  }
  regions_[start] = Region{size, ds, b};
  return 0;
}

// Works from the highest matching region down, since removing one makes the next lower one the
// candidate. With one-page regions at 0x1000 and 0x3000, an overlapping detach of 0x3000 bytes at
// 0x1000 removes the one at 0x3000 first, so *ds ends as the capability of the one at 0x1000.
long Region_map::detach(l4_addr_t addr, unsigned long size, bool overlap, l4_cap_idx_t *ds) {
  if (size == 0) size = 1;
  std::lock_guard<std::mutex> g(mu_);
  long n = 0;
  for (;;) {
    auto it = regions_.upper_bound(addr + size - 1);
    if (it == regions_.begin()) break;
    --it;
    l4_addr_t rs = it->first;
    unsigned long rl = it->second.size;
    bool hit = overlap ? (rs < addr + size && addr < rs + rl) : (addr >= rs && addr < rs + rl);
    if (!hit) break;
    if (ds) *ds = it->second.ds;
    regions_.erase(it);
    for (auto r = received_.lower_bound(rs); r != received_.end() && r->first < rs + rl;)
      r = received_.erase(r);
    release_range_locked(rs, rl);
    ++n;
    if (!overlap) break;
  }
  return n;
}

bool Region_map::map_received(l4_addr_t addr, unsigned long len, Backing const &b) {
  if (!b.fd || len == 0 || (addr | len) % kPage != 0) return false;
  std::lock_guard<std::mutex> g(mu_);
  if (!in_area_locked(addr, len) && !in_region_locked(addr, len)) return false;
  // Mapped first, so a failed mmap leaves the records as they were.
  if (!map_backing(addr, len, b)) return false;
  for (auto r = received_.lower_bound(addr); r != received_.end() && r->first < addr + len;)
    r = received_.erase(r);
  auto prev = received_.lower_bound(addr);
  if (prev != received_.begin() && std::prev(prev)->first + std::prev(prev)->second.size > addr) {
    // A larger earlier mapping is cut where the new one starts.
    std::prev(prev)->second.size = addr - std::prev(prev)->first;
  }
  received_[addr] = Region{len, L4_INVALID_CAP, b};
  return true;
}

void Region_map::unmap_received(l4_addr_t addr, unsigned long len) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto r = received_.lower_bound(addr); r != received_.end() && r->first < addr + len;) {
    release_range_locked(r->first, r->second.size);
    r = received_.erase(r);
  }
}

bool Region_map::backing_of(l4_addr_t addr, unsigned long len, Backing *out) {
  std::lock_guard<std::mutex> g(mu_);
  // Received pages are mapped over regions, so their records are asked first.
  for (auto const *m : {&received_, &regions_}) {
    auto it = m->upper_bound(addr);
    if (it == m->begin()) continue;
    --it;
    if (addr < it->first || addr + len > it->first + it->second.size || addr + len < addr) continue;
    if (!it->second.b.fd) continue;
    *out = it->second.b;
    // A region at 0x10000 with backing offset 0x2000 gives 0x3000 for address 0x11000.
    out->offset += addr - it->first;
    return true;
  }
  return false;
}

}  // namespace l4host
