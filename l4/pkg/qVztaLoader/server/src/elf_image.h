// Reading a 32-bit little-endian ARM ELF image through its first page: the
// identification, the header and the program headers, each read checked
// against the page and the image, and the walk over auxiliary records. The
// loader reads every image it is handed (TA images, the task runtime, its
// interpreter) only through these.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace ZtaLoader {

enum : uint32_t {
  kPageSize = 0x1000,
  kPtLoad = 1,
  kPtInterp = 3,
  kPtPhdr = 6,
  kPtAux = 0x60000014,
  kPfX = 1,
  kPfW = 2,
  kPfR = 4,
  // Auxiliary record types of the runtime.
  kAuxEnd = 0,
  kAuxKeepFree = 1,
  kAuxStackSize = 2,
  kAuxStackAddr = 3,
  kAuxKipAddr = 4,
};

struct Elf_header {
  uint16_t type;
  uint32_t entry;
  uint32_t phoff;
  uint16_t phentsize;
  uint16_t phnum;
};

struct Elf_phdr {
  uint32_t type, offset, vaddr, paddr, filesz, memsz, flags, align;
};

// The header of an image whose first `size` bytes (at most one page) lie at
// page. Throws L4::Runtime_error -22 "not an ELF binary" for a bad
// identification (0x7F, 'E' or 'F', 'L', 'E' or 'F'), class, byte order or
// machine, and for a program header table that does not lie within those
// bytes or whose entries are shorter than 32 bytes.
Elf_header check_elf_header(uint8_t const *page, size_t size);

// Program header i (i < phnum) of a checked header.
Elf_phdr program_header(uint8_t const *page, Elf_header const &h, unsigned i);

// Throws -22 "malformed elf file" when the segment's file range passes the
// image end or wraps.
void check_file_range(Elf_phdr const &ph, uint64_t image_size);

// One auxiliary record as the walk hands it over: type, whole size, and
// the record's bytes (size of them, from its type word).
struct Aux_record {
  uint32_t type;
  uint32_t size;
  uint8_t const *bytes;
};

// Walks the records of one auxiliary segment until its end, a record of
// type 0 or a record of size 0, calling f for each. Throws -22 "not an ELF
// binary" for a record under 8 bytes or past the segment.
template <typename F>
void walk_aux_records(uint8_t const *seg, size_t size, F f);

void throw_not_elf();
uint32_t load_u32(uint8_t const *p);

template <typename F>
void walk_aux_records(uint8_t const *seg, size_t size, F f) {
  size_t pos = 0;
  while (pos < size) {
    size_t left = size - pos;
    if (left < 4) throw_not_elf();
    uint32_t type = load_u32(seg + pos);
    if (type == kAuxEnd) return;
    if (left < 8) throw_not_elf();
    uint32_t rsize = load_u32(seg + pos + 4);
    if (rsize == 0) return;
    if (rsize < 8 || rsize > left) throw_not_elf();
    f(Aux_record{type, rsize, seg + pos});
    pos += rsize;
  }
}

}  // namespace ZtaLoader
