/*
 * Keeps a running total of the heap bytes the process holds and the highest total reached. Each
 * counted block passes its size to Took, which may raise the peak, and to Gave when it is
 * released. ResetHeapPeak makes the current total the baseline, and HeapPeakGrowth tells how far
 * the peak has risen above it. Under the address sanitizer the sizes come from its hooks,
 * otherwise from replacements for malloc and its relatives that forward to glibc.
 */
#include "heap_peak.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QDPX_HEAP_PEAK_SANITIZER 1
#endif
#endif

#ifdef QDPX_HEAP_PEAK_SANITIZER
#include <sanitizer/allocator_interface.h>
#endif

namespace qdpx_elf_test {
namespace {

std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};
std::atomic<std::size_t> base{0};

void Took(std::size_t n) {
  const std::size_t now = held.fetch_add(n, std::memory_order_relaxed) + n;
  std::size_t p = peak.load(std::memory_order_relaxed);
  // A failed exchange loads the newer peak into p, so the loop ends once another thread has stored
  // a value at least as high as now.
  while (now > p && !peak.compare_exchange_weak(p, now, std::memory_order_relaxed)) {
  }
}
void Gave(std::size_t n) { held.fetch_sub(n, std::memory_order_relaxed); }

}  // namespace

void ResetHeapPeak() {
  const std::size_t now = held.load(std::memory_order_relaxed);
  base.store(now, std::memory_order_relaxed);
  peak.store(now, std::memory_order_relaxed);
}

std::size_t HeapPeakGrowth() {
  const std::size_t p = peak.load(std::memory_order_relaxed), b = base.load(std::memory_order_relaxed);
  return p > b ? p - b : 0;
}

}  // namespace qdpx_elf_test

#ifdef QDPX_HEAP_PEAK_SANITIZER

// The sanitizer's allocator serves everything and reports each block.
namespace {
void OnMalloc(const volatile void* p, std::size_t) {
  qdpx_elf_test::Took(__sanitizer_get_allocated_size(const_cast<const void*>(p)));
}
void OnFree(const volatile void* p) {
  // Pointers the sanitizer's allocator does not own, null among them, have no counted size to take
  // back.
  if (__sanitizer_get_ownership(const_cast<const void*>(p))) {
    qdpx_elf_test::Gave(__sanitizer_get_allocated_size(const_cast<const void*>(p)));
  }
}
[[maybe_unused]] const int installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
}  // namespace

#else

// The C library's allocator, wrapped: operator new and the C++ library
// allocate through these too.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

namespace {
// Counts the usable size, not the requested one, because free can look up only the former and the
// two must cancel out.
void* Counted(void* p) {
  if (p != nullptr) qdpx_elf_test::Took(malloc_usable_size(p));
  return p;
}
}  // namespace

void* malloc(std::size_t n) { return Counted(__libc_malloc(n)); }
void* calloc(std::size_t count, std::size_t n) { return Counted(__libc_calloc(count, n)); }
void free(void* p) {
  if (p != nullptr) qdpx_elf_test::Gave(malloc_usable_size(p));
  __libc_free(p);
}
void* realloc(void* p, std::size_t n) {
  // Read before the call, since p may no longer be valid after it.
  const std::size_t before = p != nullptr ? malloc_usable_size(p) : 0;
  void* q = __libc_realloc(p, n);
  if (q == nullptr && n != 0) return q;  // p is untouched
  qdpx_elf_test::Gave(before);  // p was moved, resized or (for a zero size) freed
  return Counted(q);
}
void* memalign(std::size_t align, std::size_t n) { return Counted(__libc_memalign(align, n)); }
void* aligned_alloc(std::size_t align, std::size_t n) { return Counted(__libc_memalign(align, n)); }
int posix_memalign(void** out, std::size_t align, std::size_t n) {
  if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
  void* p = __libc_memalign(align, n);
  if (p == nullptr) return ENOMEM;
  *out = Counted(p);
  return 0;
}
}

#endif
