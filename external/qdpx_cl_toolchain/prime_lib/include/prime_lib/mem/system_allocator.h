// The allocator behind buffers that cross a plain-function interface: the
// receiver releases them with free().
#ifndef PRIME_LIB_MEM_SYSTEM_ALLOCATOR_H_
#define PRIME_LIB_MEM_SYSTEM_ALLOCATOR_H_

#include <cstddef>
#include <cstdlib>

namespace prime_lib {
namespace mem {

struct SystemAllocator {
  // Null on failure; the container turns that into std::bad_alloc.
  void* allocate(std::size_t bytes) { return std::malloc(bytes); }
  void deallocate(void* p) noexcept { std::free(p); }
};

}  // namespace mem
}  // namespace prime_lib

#endif  // PRIME_LIB_MEM_SYSTEM_ALLOCATOR_H_
