// The nine .qdpx.dbg.* sections: which member of ELF each one holds and how
// its bytes are encoded.
#ifndef QDPX_ELF_SRC_DEBUG_SECTIONS_H_
#define QDPX_ELF_SRC_DEBUG_SECTIONS_H_

#include <cstdint>
#include <vector>

#include "absl/types/span.h"
#include "qdpx_elf/elf.h"

// Kept out of namespace qdpx_elf, whose symbols the library exports.
namespace qdpx_elf_sections {

using qdpx_elf::ELF;

struct DebugSection {
  const char* name;
  // Sets the member from the section's bytes; false when they do not decode.
  bool (*decode)(absl::Span<const uint8_t> bytes, ELF& elf);
  // The member's encoding; false (and nothing written) when it is not set.
  bool (*encode)(const ELF& elf, std::vector<uint8_t>& bytes);
};

// In the order load and save handle them.
extern const DebugSection kDebugSections[9];

}  // namespace qdpx_elf_sections

#endif  // QDPX_ELF_SRC_DEBUG_SECTIONS_H_
