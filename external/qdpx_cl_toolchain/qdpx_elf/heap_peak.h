// The most heap memory held at once while a piece of work runs, counted by
// the allocator itself (every malloc, calloc, realloc, aligned allocation
// and operator new of the process), so that it does not depend on the
// machine's page sizes, huge pages or resident-set accounting. Linked into
// the size tests only.
#ifndef QDPX_ELF_HEAP_PEAK_H_
#define QDPX_ELF_HEAP_PEAK_H_

#include <cstddef>

namespace qdpx_elf_test {

// Starts counting afresh: the peak becomes what is held now.
void ResetHeapPeak();
// The most held at once since the last reset, less what was held then.
std::size_t HeapPeakGrowth();

}  // namespace qdpx_elf_test

#endif  // QDPX_ELF_HEAP_PEAK_H_
