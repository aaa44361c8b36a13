// Where a save puts every part of the file; made by elfio::lay_out and
// written by elfio::save_as.
#ifndef QDPX_ELF_SRC_ELF_IMAGE_LAYOUT_H_
#define QDPX_ELF_SRC_ELF_IMAGE_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "elf_image.h"
#include "kept_bytes.h"

namespace elfimage {

struct elfio::Layout {
  uint64_t phoff = 0;
  uint64_t shoff = 0;
  uint64_t total = 0;
  std::vector<uint64_t> section_offset;
  struct Seg {
    uint64_t offset = 0, file_size = 0, memory_size = 0;
  };
  std::vector<Seg> segment;
  // The contents to write, by increasing offset and never overlapping:
  // each block of bytes that sections share, written once.
  using Piece = Placed;
  std::vector<Piece> pieces;
  // The bytes loaded segments map that are kept from the input (all of a
  // segment kept as loaded, the bytes of no section of a loadable one whose
  // sections changed), by increasing offset and never overlapping: written
  // first, the pieces and headers over them (kept_bytes.h says where they
  // may give a kept byte another value).
  std::vector<Piece> kept;
};

}  // namespace elfimage

#endif  // QDPX_ELF_SRC_ELF_IMAGE_LAYOUT_H_
