// The nine .qdpx.dbg.* sections: which member of ELF each one holds and how
// its bytes are encoded.
#ifndef QDPX_ELF_SRC_DEBUG_SECTIONS_H_
#define QDPX_ELF_SRC_DEBUG_SECTIONS_H_

#include <cstdint>
#include <vector>

#include "absl/types/span.h"
#include "qdpx_elf/elf.h"

namespace qdpx_elf {

struct DebugSection {
  const char* name;
  // Sets the member from the section's bytes; false when they do not decode.
  bool (*decode)(absl::Span<const uint8_t> bytes, ELF& elf);
  // The member's encoding; false (and nothing written) when it is not set.
  bool (*encode)(const ELF& elf, std::vector<uint8_t>& bytes);
};

// In the order load and save handle them.
extern const DebugSection kDebugSections[9];

}  // namespace qdpx_elf

#endif  // QDPX_ELF_SRC_DEBUG_SECTIONS_H_
