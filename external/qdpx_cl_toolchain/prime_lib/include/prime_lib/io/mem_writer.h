// A writer that appends to a growable byte vector.
#ifndef PRIME_LIB_IO_MEM_WRITER_H_
#define PRIME_LIB_IO_MEM_WRITER_H_

#include <cstdint>
#include <vector>

#include "absl/types/span.h"

namespace prime_lib {
namespace io {

class MemWriter {
 public:
  explicit MemWriter(std::vector<uint8_t>& out) : out_(&out) {}

  void write(absl::Span<const uint8_t> bytes) { out_->insert(out_->end(), bytes.begin(), bytes.end()); }

 private:
  std::vector<uint8_t>* out_;
};

// Writing into memory cannot fail (allocation failure throws).
inline bool writeAll(MemWriter& w, absl::Span<const uint8_t> bytes) {
  w.write(bytes);
  return true;
}

}  // namespace io
}  // namespace prime_lib

#endif  // PRIME_LIB_IO_MEM_WRITER_H_
