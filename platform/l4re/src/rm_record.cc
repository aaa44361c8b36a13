/*
 * Keeps a region map as pure bookkeeping: Rm_record answers the region-map protocol by noting
 * regions and areas of a 4 GiB address space, and maps no memory. serve picks a handler, which
 * reads its arguments from the message registers after the operation code and works on the records
 * under the mutex. The C functions at the end are the calling side: they fill the registers in the
 * same order for another region map, or call the task's own functions directly.
 */
#include "rm_record.h"

#include <l4/re/c/rm.h>
#include <l4/re/env.h>
#include <l4/sys/err.h>
#include <l4/sys/ipc.h>

#include "cap_table.h"
#include "dataspace_object.h"

namespace l4host {
namespace {

constexpr unsigned long kPage = 4096;
// The top of a 32-bit task's address space: searches stay below it.
constexpr l4_uint64_t kTop = 0x100000000ULL - kPage;

bool overlap(l4_addr_t a, unsigned long as, l4_addr_t b, unsigned long bs) { return a < b + bs && b < a + as; }

l4_addr_t align_up(l4_addr_t a, unsigned align) {
  l4_addr_t m = (l4_addr_t(1) << align) - 1;
  return (a + m) & ~m;
}

}  // namespace

long Rm_record::protocol() const { return L4RE_PROTO_RM; }

l4_msgtag_t Rm_record::serve(l4_umword_t op, l4_msgtag_t tag, l4_utcb_t *u) {
  switch (op) {
    case L4RE_RM_OP_ATTACH:
      return attach(tag, u);
    case L4RE_RM_OP_DETACH:
      return detach(tag, u);
    case L4RE_RM_OP_RESERVE_AREA:
      return reserve_area(tag, u);
    case L4RE_RM_OP_FREE_AREA:
      return free_area(tag, u);
    default:
      return reply_tag(-L4_ENOSYS);
  }
}

// A range must end at or below 4 GiB, miss every region, and either lie whole in an area or miss
// them all, as in_area says. With an area of 0x10000 bytes at 0x100000, 0x2000 bytes at 0x104000
// fit with in_area set and not without; at 0x10f000 they cross its end and are refused both ways.
bool Rm_record::fits_locked(l4_addr_t start, unsigned long size, bool in_area) const {
  if (l4_uint64_t(start) + size > kTop + kPage || start + size < start) return false;
  for (auto const &r : regions_)
    if (overlap(start, size, r.first, r.second.size)) return false;
  bool inside = false;
  for (auto const &a : areas_) {
    if (start >= a.first && start + size <= a.first + a.second) inside = true;
    else if (overlap(start, size, a.first, a.second)) return false;
  }
  return inside == in_area;
}

// Returns the lowest fitting address from the hint up, or 0 for failure. 0 cannot be a result,
// because a hint of 0 starts at the first page above it.
l4_addr_t Rm_record::search_locked(l4_addr_t from, unsigned long size, unsigned align, bool in_area) const {
  if (align < 12) align = 12;
  l4_addr_t a = align_up(from ? from : kPage, align);
  while (a != 0 && l4_uint64_t(a) + size <= kTop + kPage) {
    if (fits_locked(a, size, in_area)) return a;
    // Past whatever is in the way, or on to the next aligned address.
    l4_addr_t next = a + (l4_addr_t(1) << align);
    // Jumping over the obstacle saves steps: with a region of 0x50000 bytes at 0x10000 and align
    // 12, a search from 0x10000 goes straight to 0x60000.
    for (auto const &r : regions_)
      if (overlap(a, size, r.first, r.second.size)) next = std::max(next, align_up(r.first + r.second.size, align));
    // An in-area search must not jump past areas, since it wants to land in one.
    if (!in_area)
      for (auto const &ar : areas_)
        if (overlap(a, size, ar.first, ar.second)) next = std::max(next, align_up(ar.first + ar.second, align));
    if (next <= a) break;
    a = next;
  }
  return 0;
}

// Words: start, size, flags, offset, alignment; the dataspace as a map item
// (none: a reserved region). Answers the start.
l4_msgtag_t Rm_record::attach(l4_msgtag_t tag, l4_utcb_t *u) {
  l4_umword_t const *mr = u->mrs.mr;
  unsigned words = tag.words();
  if (words < 6) return reply_tag(-L4_EINVAL);
  l4_addr_t start = mr[1];
  unsigned long size = mr[2], flags = mr[3];
  l4_addr_t offset = mr[4];
  unsigned align = unsigned(mr[5]);
  Cap_entry ds;
  // The item's two words follow the plain ones. A dataspace that was sent but is not found is an
  // error; no item at all asks for a reserved region.
  if (tag.items() > 0 && (mr[words] & L4_ITEM_MAP)) {
    ds = Cap_table::get().lookup(mr[words + 1] & ~0xFFFUL);
    if (!ds.obj) return reply_tag(-L4_ENOENT);
  }
  if (offset % kPage != 0 || align >= 32) return reply_tag(-L4_EINVAL);
  // Size 0 means the rest of the dataspace, so it needs one whose size is known here: 0x5000 bytes
  // with offset 0x2000 give 0x3000.
  if (size == 0) {
    if (!ds.obj || ds.obj->kind() != Kind::Dataspace) return reply_tag(-L4_EINVAL);
    l4_uint64_t total = static_cast<Ds_object *>(ds.obj.get())->size();
    if (total <= offset) return reply_tag(-L4_ERANGE);
    size = (unsigned long)(total - offset);
  }
  size = (size + kPage - 1) & ~(kPage - 1);
  // Rounding up a size within a page of the largest value wraps to 0.
  if (size == 0) return reply_tag(-L4_EINVAL);
  bool in_area = flags & L4RE_RM_IN_AREA;
  // Held from the search to the insertion, so two attaches cannot choose the same range.
  std::lock_guard<std::mutex> g(mu_);
  if (flags & L4RE_RM_SEARCH_ADDR) {
    start = search_locked(start, size, align, in_area);
    if (!start) return reply_tag(-L4_ENOMEM);
  } else if (start % kPage != 0) {
    return reply_tag(-L4_EINVAL);
  } else if (!fits_locked(start, size, in_area)) {
    return reply_tag(-L4_EEXIST);
  }
  if (!ds.obj) flags |= L4RE_RM_RESERVED;
  regions_[start] = Entry{start, size, flags, offset, ds.obj, ds.rights};
  u->mrs.mr[0] = start;
  return reply_tag(0, 1);
}

// Words: address, size, flags (L4RE_RM_DETACH_OVERLAP: every region in
// [address, address + size)). Answers the number detached.
l4_msgtag_t Rm_record::detach(l4_msgtag_t tag, l4_utcb_t *u) {
  l4_umword_t const *mr = u->mrs.mr;
  if (tag.words() < 4) return reply_tag(-L4_EINVAL);
  l4_addr_t addr = mr[1];
  // Size 0 counts as one byte. Without the overlap flag size plays no part, and the region that
  // holds addr is removed.
  unsigned long size = mr[2] ? mr[2] : 1;
  bool all = mr[3] & L4RE_RM_DETACH_OVERLAP;
  std::lock_guard<std::mutex> g(mu_);
  l4_umword_t n = 0;
  for (auto it = regions_.begin(); it != regions_.end();) {
    bool hit = all ? overlap(addr, size, it->first, it->second.size)
                   : overlap(addr, 1, it->first, it->second.size);
    if (hit) {
      it = regions_.erase(it);
      ++n;
      if (!all) break;
    } else {
      ++it;
    }
  }
  if (n == 0) return reply_tag(-L4_ENOENT);
  u->mrs.mr[0] = n;
  return reply_tag(0, 1);
}

// Words: start, size, flags, alignment. Answers the start.
l4_msgtag_t Rm_record::reserve_area(l4_msgtag_t tag, l4_utcb_t *u) {
  l4_umword_t const *mr = u->mrs.mr;
  if (tag.words() < 5) return reply_tag(-L4_EINVAL);
  l4_addr_t start = mr[1];
  unsigned long size = (mr[2] + kPage - 1) & ~(kPage - 1);
  unsigned align = unsigned(mr[4]);
  if (size == 0 || align >= 32) return reply_tag(-L4_EINVAL);
  std::lock_guard<std::mutex> g(mu_);
  if (mr[3] & L4RE_RM_SEARCH_ADDR) {
    // Passing false keeps a new area clear of other areas; attached regions are avoided either
    // way.
    start = search_locked(start, size, align, false);
    if (!start) return reply_tag(-L4_ENOMEM);
  } else if (start % kPage != 0) {
    return reply_tag(-L4_EINVAL);
  } else if (!fits_locked(start, size, false)) {
    return reply_tag(-L4_EEXIST);
  }
  areas_[start] = size;
  u->mrs.mr[0] = start;
  return reply_tag(0, 1);
}

// Needs the exact start of the area. Regions attached inside stay recorded and go on blocking
// their addresses.
l4_msgtag_t Rm_record::free_area(l4_msgtag_t tag, l4_utcb_t *u) {
  if (tag.words() < 2) return reply_tag(-L4_EINVAL);
  std::lock_guard<std::mutex> g(mu_);
  return reply_tag(areas_.erase(u->mrs.mr[1]) ? 0 : -L4_ENOENT);
}

std::vector<Rm_record::Entry> Rm_record::regions() const {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<Entry> out;
  for (auto const &r : regions_) out.push_back(r.second);
  return out;
}

std::vector<std::pair<l4_addr_t, unsigned long>> Rm_record::areas() const {
  std::lock_guard<std::mutex> g(mu_);
  return std::vector<std::pair<l4_addr_t, unsigned long>>(areas_.begin(), areas_.end());
}

}  // namespace l4host

using namespace l4host;

namespace {

// Calls on the task's own region map are carried out here; a recording
// region map or a served one (a gate) gets the region-map protocol.
bool is_other_rm(l4_cap_idx_t rm) {
  if (rm == L4RE_RM_CAP) return false;
  Cap_entry e = Cap_table::get().lookup(rm);
  // An empty slot or another kind of object gives false, and the callers then use the task's own
  // map.
  return e.obj && (dynamic_cast<Rm_record *>(e.obj.get()) || e.obj->endpoint());
}

// The caller must have filled the registers already. out is written on success alone, and a
// success without an answer word is a protocol error.
long rm_call(l4_cap_idx_t rm, l4_utcb_t *u, unsigned words, unsigned items, l4_umword_t *out) {
  l4_msgtag_t t = l4_ipc_call(rm, u, l4_msgtag(L4RE_PROTO_RM, words, items, 0), L4_IPC_NEVER);
  long r = l4_error_u(t, u);
  if (r < 0) return r;
  if (out) {
    if (t.words() < 1) return -L4_EBADPROTO;
    *out = u->mrs.mr[0];
  }
  return 0;
}

}  // namespace

extern "C" {

int l4re_rm_attach_in(l4_cap_idx_t rm, void **start, unsigned long size, unsigned long flags, l4re_ds_t mem,
                      l4_addr_t offs, unsigned char align) {
  if (!is_other_rm(rm)) return l4re_rm_attach(start, size, flags, mem, offs, align);
  if (!start) return -L4_EINVAL;
  l4_utcb_t *u = l4_utcb();
  l4_umword_t *mr = u->mrs.mr;
  mr[0] = L4RE_RM_OP_ATTACH;
  mr[1] = reinterpret_cast<l4_addr_t>(*start);
  mr[2] = size;
  mr[3] = flags;
  mr[4] = offs;
  mr[5] = align;
  unsigned items = 0;
  // The item goes right after the six words, where Rm_record::attach looks for it. An invalid mem
  // sends none, which that side records as a reserved region.
  if (l4_is_valid_cap(mem)) {
    mr[6] = L4_ITEM_MAP;
    mr[7] = l4_obj_fpage(mem, 0, L4_CAP_FPAGE_RWS).raw;
    items = 1;
  }
  l4_umword_t at = 0;
  long r = rm_call(rm, u, 6, items, &at);
  if (r == 0) *start = reinterpret_cast<void *>(at);
  return int(r);
}

int l4re_rm_detach_in(l4_cap_idx_t rm, l4_addr_t addr, unsigned long size, unsigned flags, l4re_ds_t *ds) {
  if (!is_other_rm(rm)) return l4re_rm_detach_srv(addr, size, ds, flags, L4RE_THIS_TASK_CAP);
  // The answer holds a count and no capability, so *ds stays invalid even on success.
  if (ds) *ds = L4_INVALID_CAP;
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = L4RE_RM_OP_DETACH;
  u->mrs.mr[1] = addr;
  u->mrs.mr[2] = size;
  u->mrs.mr[3] = flags;
  long r = rm_call(rm, u, 4, 0, nullptr);
  return r < 0 ? int(r) : L4RE_RM_DETACHED_DS;
}

int l4re_rm_reserve_area_in(l4_cap_idx_t rm, l4_addr_t *start, unsigned long size, unsigned flags,
                            unsigned char align) {
  if (!is_other_rm(rm)) return l4re_rm_reserve_area(start, size, flags, align);
  if (!start) return -L4_EINVAL;
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = L4RE_RM_OP_RESERVE_AREA;
  u->mrs.mr[1] = *start;
  u->mrs.mr[2] = size;
  u->mrs.mr[3] = flags;
  u->mrs.mr[4] = align;
  // start doubles as the place for the answer and keeps its old value on failure.
  return int(rm_call(rm, u, 5, 0, start));
}

int l4re_rm_free_area_in(l4_cap_idx_t rm, l4_addr_t addr) {
  if (!is_other_rm(rm)) return l4re_rm_free_area(addr);
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = L4RE_RM_OP_FREE_AREA;
  u->mrs.mr[1] = addr;
  // Freeing answers with a result code alone, so no word is asked for.
  return int(rm_call(rm, u, 2, 0, nullptr));
}

}  // extern "C"
