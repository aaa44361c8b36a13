/*
 * Builds the file header and the notes of a 64-bit ELF core in memory. The size function and the
 * note builder share one padding rule, so offsets can be laid out before any note exists.
 */
#include "elf_core_format.h"

#include <cstring>

namespace {

size_t Padded(size_t size) { return (size + 3) & ~size_t{3}; }

}  // namespace

oxd_elf64_header oxd_core_elf_header(uint16_t machine, uint16_t phnum) {
  oxd_elf64_header header = {};
  const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 2 /* 64-bit */, 1 /* little-endian */, 1};
  memcpy(header.ident, ident, sizeof(ident));
  header.type = kElfCoreType;
  header.machine = machine;
  header.version = 1;
  header.phoff = sizeof(oxd_elf64_header);
  header.ehsize = sizeof(oxd_elf64_header);
  header.phentsize = sizeof(oxd_elf64_phdr);
  header.phnum = phnum;
  return header;
}

size_t oxd_core_note_size(std::string_view name, size_t desc_size) {
  return 12 + Padded(name.size() + 1) + Padded(desc_size);
}

std::string oxd_core_note(std::string_view name, uint32_t type, std::string_view desc) {
  std::string note;
  uint32_t head[3] = {static_cast<uint32_t>(name.size() + 1), static_cast<uint32_t>(desc.size()),
                      type};
  note.append(reinterpret_cast<const char*>(head), sizeof(head));
  note.append(name);
  // The head keeps the unpadded sizes; only the positions are padded. The name "CORE" counts 5
  // with its NUL and takes 8 bytes, so its descriptor starts at byte 20.
  note.resize(12 + Padded(name.size() + 1), '\0');
  note.append(desc);
  note.resize(oxd_core_note_size(name, desc.size()), '\0');
  return note;
}
