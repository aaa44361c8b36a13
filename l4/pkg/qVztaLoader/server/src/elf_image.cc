/*
 * Turns the raw bytes of an image's first page into structs and refuses what does not fit.
 * check_elf_header bounds the program header table once; program_header relies on that and tests
 * nothing itself, so it needs the same page and an index below phnum. Segment file ranges are
 * checked apart, against the size of the whole image.
 */
#include "elf_image.h"

#include <l4/cxx/exceptions>
#include <l4/sys/err.h>
#include <string.h>

namespace ZtaLoader {
namespace {

enum : unsigned {
  kElfClass32 = 1,
  kElfData2Lsb = 1,
  kMachineArm = 40,
  kEhdrSize = 52,
  kPhdrSize = 32,
};

uint16_t load_u16(uint8_t const *p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

}  // namespace

void throw_not_elf() { throw L4::Runtime_error(-L4_EINVAL, "not an ELF binary"); }

// Copied rather than cast, since an auxiliary record or a table entry may start at an unaligned
// address.
uint32_t load_u32(uint8_t const *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

Elf_header check_elf_header(uint8_t const *page, size_t size) {
  if (size > kPageSize) size = kPageSize;
  if (size < kEhdrSize) throw_not_elf();
  // The image's own spelling of the magic: 'F' stands for 'E' in bytes 1 and 3.
  bool magic = page[0] == 0x7F && (page[1] == 'E' || page[1] == 'F') && page[2] == 'L' &&
               (page[3] == 'E' || page[3] == 'F');
  if (!magic || page[4] != kElfClass32 || page[5] != kElfData2Lsb || load_u16(page + 18) != kMachineArm)
    throw_not_elf();
  Elf_header h;
  h.type = load_u16(page + 16);
  h.entry = load_u32(page + 24);
  h.phoff = load_u32(page + 28);
  h.phentsize = load_u16(page + 42);
  h.phnum = load_u16(page + 44);
  // The table is read through the first page only.
  if (h.phnum) {
    // Summed in 64 bits so that a large phoff cannot wrap past the test: phoff 52 with 8 entries
    // of 32 bytes ends at 308.
    uint64_t end = uint64_t(h.phoff) + uint64_t(h.phnum) * h.phentsize;
    if (h.phentsize < kPhdrSize || end > size) throw_not_elf();
  }
  return h;
}

Elf_phdr program_header(uint8_t const *page, Elf_header const &h, unsigned i) {
  uint8_t const *p = page + h.phoff + size_t(i) * h.phentsize;
  Elf_phdr ph;
  ph.type = load_u32(p);
  ph.offset = load_u32(p + 4);
  ph.vaddr = load_u32(p + 8);
  ph.paddr = load_u32(p + 12);
  ph.filesz = load_u32(p + 16);
  ph.memsz = load_u32(p + 20);
  ph.flags = load_u32(p + 24);
  ph.align = load_u32(p + 28);
  return ph;
}

void check_file_range(Elf_phdr const &ph, uint64_t image_size) {
  if (uint64_t(ph.offset) + ph.filesz > image_size)
    throw L4::Runtime_error(-L4_EINVAL, "malformed elf file");
}

}  // namespace ZtaLoader
