// A buffer of fixed length: pointer and element count, no capacity. The
// storage comes from a pluggable allocator, so a buffer built with the
// system allocator can be released by a plain-C caller with free().
#ifndef PRIME_LIB_FIXED_VECTOR_H_
#define PRIME_LIB_FIXED_VECTOR_H_

#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "absl/types/span.h"
#include "prime_lib/mem/system_allocator.h"

namespace prime_lib {

template <typename T, typename Alloc = mem::SystemAllocator>
class FixedVector {
  // The elements are copied bytewise and may be released by free().
  static_assert(std::is_trivially_copyable<T>::value, "FixedVector holds plain data");

 public:
  FixedVector() = default;

  // Copies count elements from src. A count of 0 allocates nothing.
  FixedVector(const T* src, std::size_t count, Alloc alloc = Alloc()) : alloc_(alloc) {
    if (count == 0) return;
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
    void* p = alloc_.allocate(count * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    std::memcpy(p, src, count * sizeof(T));
    data_ = static_cast<T*>(p);
    size_ = count;
  }

  // count elements, all zero bytes, for the caller to fill.
  static FixedVector zeroed(std::size_t count, Alloc alloc = Alloc()) {
    FixedVector v;
    v.alloc_ = alloc;
    if (count == 0) return v;
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
    void* p = v.alloc_.allocate(count * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    std::memset(p, 0, count * sizeof(T));
    v.data_ = static_cast<T*>(p);
    v.size_ = count;
    return v;
  }

  FixedVector(const FixedVector&) = delete;
  FixedVector& operator=(const FixedVector&) = delete;
  FixedVector(FixedVector&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)), alloc_(o.alloc_) {}
  FixedVector& operator=(FixedVector&& o) noexcept {
    if (this != &o) {
      reset();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
      alloc_ = o.alloc_;
    }
    return *this;
  }
  ~FixedVector() { reset(); }

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  absl::Span<const T> span() const { return {data_, size_}; }

  // Hands the storage to the caller, who releases it through the allocator.
  T* release() {
    size_ = 0;
    return std::exchange(data_, nullptr);
  }

 private:
  void reset() {
    if (data_ != nullptr) alloc_.deallocate(data_);
    data_ = nullptr;
    size_ = 0;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  Alloc alloc_;
};

}  // namespace prime_lib

#endif  // PRIME_LIB_FIXED_VECTOR_H_
