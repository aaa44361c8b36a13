// The memory allocated sections take in a loaded program, and whether a
// section a save changed (added, moved, resized) would lie over another.
//
// Two spaces are asked apart: the address space, which every allocated
// section takes but a thread-local one of memory only (.tbss lies in the
// thread-local template alone, so its addresses may repeat those of the
// sections after .tdata), and the thread-local template, which the
// thread-local sections take. Sections that lay over each other when
// loaded (headers naming the same bytes) may still do so while neither
// changed; a changed one must lie over no other: a grown .data over .bss
// would give a zero variable the new bytes.
//
// Time O(n log n) in the number of sections.
#ifndef QDPX_ELF_SRC_SECTION_MEMORY_H_
#define QDPX_ELF_SRC_SECTION_MEMORY_H_

#include <cstdint>
#include <vector>

namespace elfimage {

// [start, end) of one space that a section takes; not empty.
struct Footprint {
  uint64_t start;
  uint64_t end;  // past 2^64 - 1 reads as 2^64 - 1
  bool changed;  // not where, or not as large as, the load found it
};

// False when a changed footprint overlaps another one of `list`.
bool ChangedFootprintsApart(std::vector<Footprint> list);

}  // namespace elfimage

#endif  // QDPX_ELF_SRC_SECTION_MEMORY_H_
