// What a registry task tells its test about each range it was handed: one
// record per range, written whole to a pipe (well below its atomic size),
// and the mark it filled the range's memory with.
#pragma once

#include <l4/host/phys_mem.h>
#include <l4/sys/types.h>

struct Phys_handed {
  l4_uint64_t pa;
  l4_uint64_t size;
  l4_uint32_t world;
  l4_uint32_t task;
};
static_assert(sizeof(Phys_handed) == 24, "record layout");

// Every word of a handed range holds this once its task has filled it: two
// ranges on the same bytes cannot both keep their marks.
inline l4_uint64_t phys_mark(Phys_handed const &h) { return h.pa | h.task; }

// Fills the range's memory with its mark, as a world uses what it was
// handed; false when the range cannot be mapped.
inline bool phys_fill(Phys_handed const &h) {
  auto *p = static_cast<l4_uint64_t *>(L4Re::Host::phys_mem_map(h.pa, h.size));
  if (!p) return false;
  for (l4_uint64_t i = 0; i < h.size / sizeof(l4_uint64_t); ++i) p[i] = phys_mark(h);
  L4Re::Host::phys_mem_unmap(p, h.size);
  return true;
}
