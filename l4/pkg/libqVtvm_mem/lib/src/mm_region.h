// One record per mapping, kept in three circular lists with head nodes (one
// per mapping function), guarded by one lock.
#pragma once

#include <l4/sys/types.h>

#include <mutex>

namespace worldmem {

struct mm_region {
  mm_region *next;
  mm_region *prev;
  l4_uint64_t pa;          // as requested
  l4_uint32_t size;        // as requested
  l4_addr_t va;            // area + (pa - aligned_pa), what the caller got
  l4_uint32_t attr;        // attribute word sent to the service
  l4_uint32_t order;       // log2 of the chunk size
  l4_uint64_t aligned_pa;  // pa rounded down to 2^order
  l4_addr_t area;          // start of the reserved range
  l4_uint32_t count;       // chunks mapped
};
#if defined(__arm__)
static_assert(sizeof(mm_region) == 48, "mapping record layout on the TEE");
#endif

enum class List { Ns, Secure, Drm };

class Region_lists {
 public:
  static Region_lists &get();

  void insert_front(List l, mm_region *r);
  // Unlinks and returns the record with that va, or null.
  mm_region *take(List l, l4_addr_t va);
  // Copies the record with that va; false when none.
  bool find(List l, l4_addr_t va, mm_region *copy);

 private:
  Region_lists();
  mm_region *head(List l) { return &heads_[int(l)]; }
  std::mutex mu_;
  mm_region heads_[3];
};

}  // namespace worldmem
