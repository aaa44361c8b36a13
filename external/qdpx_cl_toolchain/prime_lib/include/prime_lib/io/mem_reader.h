// A read cursor over bytes in memory.
#ifndef PRIME_LIB_IO_MEM_READER_H_
#define PRIME_LIB_IO_MEM_READER_H_

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "absl/types/optional.h"
#include "absl/types/span.h"

namespace prime_lib {
namespace io {

class MemReader {
 public:
  explicit MemReader(absl::Span<const uint8_t> input) : cur_(input.data()), remaining_(input.size()) {}

  // Copies min(out.size(), remaining) bytes, advances past them and returns
  // how many were copied.
  std::size_t read(absl::Span<uint8_t> out) {
    const std::size_t n = std::min(out.size(), remaining_);
    if (n != 0) std::memcpy(out.data(), cur_, n);
    cur_ += n;
    remaining_ -= n;
    return n;
  }

  std::size_t remaining() const { return remaining_; }

 private:
  const uint8_t* cur_;
  std::size_t remaining_;
};

// The reader interface the decoder relies on.
inline bool readFully(MemReader& r, absl::Span<uint8_t> out) { return r.read(out) == out.size(); }
inline absl::optional<uint64_t> remainingBytes(MemReader& r) { return r.remaining(); }
inline bool hasMore(MemReader& r) { return r.remaining() != 0; }

}  // namespace io
}  // namespace prime_lib

#endif  // PRIME_LIB_IO_MEM_READER_H_
