/*
 * Keeps mapping records in circular lists linked through the records themselves. An empty head
 * points to itself, so linking and unlinking need no null checks and a walk ends when it is back
 * at the head. One mutex guards the lists, and a record that is taken belongs to the caller.
 */
#include "mm_region.h"

namespace worldmem {

Region_lists &Region_lists::get() {
  static Region_lists *l = new Region_lists();
  return *l;
}

Region_lists::Region_lists() {
  for (auto &h : heads_) {
    h = mm_region{};
    h.next = h.prev = &h;
  }
}

void Region_lists::insert_front(List l, mm_region *r) {
  std::lock_guard<std::mutex> g(mu_);
  mm_region *h = head(l);
  r->next = h->next;
  r->prev = h;
  h->next->prev = r;
  h->next = r;
}

mm_region *Region_lists::take(List l, l4_addr_t va) {
  std::lock_guard<std::mutex> g(mu_);
  mm_region *h = head(l);
  for (mm_region *r = h->next; r != h; r = r->next) {
    if (r->va != va) continue;
    r->prev->next = r->next;
    r->next->prev = r->prev;
    // Poisoned links catch a use after the unmap.
    r->next = reinterpret_cast<mm_region *>(l4_addr_t(0xFADEBABEu));
    r->prev = reinterpret_cast<mm_region *>(l4_addr_t(0xDEADBEEFu));
    return r;
  }
  return nullptr;
}

// Gives a copy, not a pointer, because another thread may take and delete the record once the lock
// is released.
bool Region_lists::find(List l, l4_addr_t va, mm_region *copy) {
  std::lock_guard<std::mutex> g(mu_);
  mm_region *h = head(l);
  for (mm_region *r = h->next; r != h; r = r->next) {
    if (r->va == va) {
      *copy = *r;
      return true;
    }
  }
  return false;
}

}  // namespace worldmem
