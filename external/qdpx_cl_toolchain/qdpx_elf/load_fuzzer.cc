// Fuzzes ELF::load. Whatever loads and saves must load again with the same
// debug members, and no save may write more than twice its input plus
// 1 MiB, whatever the headers claim (a save may be refused instead).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qdpx_elf/elf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto elf = qdpx_elf::ELF::load(absl::Span<const uint8_t>(data, size));
  if (!elf.has_value()) return 0;
  auto saved = elf->save();
  if (!saved.has_value()) return 0;  // e.g. segment bytes that belong to no section
  if (saved->size() > 2 * size + (std::size_t{1} << 20)) std::abort();
  auto again = qdpx_elf::ELF::load(saved->span());
  if (!again.has_value() || again->id != elf->id || again->spill != elf->spill || again->src != elf->src ||
      again->sym != elf->sym || again->latency != elf->latency || again->verifyInfo != elf->verifyInfo) {
    std::abort();
  }
  return 0;
}
