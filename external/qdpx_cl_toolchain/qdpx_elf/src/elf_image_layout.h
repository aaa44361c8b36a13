// Where a save puts every part of the file; made by elfio::lay_out and
// written by elfio::save_as.
#ifndef QDPX_ELF_SRC_ELF_IMAGE_LAYOUT_H_
#define QDPX_ELF_SRC_ELF_IMAGE_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "elf_image.h"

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
  struct Piece {
    uint64_t offset;
    const char* bytes;
    std::size_t length;
  };
  std::vector<Piece> pieces;
  // The bytes of loaded segments kept as they were, as loaded: written
  // where no piece is (filler between sections, bytes past the last), the
  // first that covers a byte giving it.
  std::vector<Piece> fills;
  // The bytes of no section in loadable segments whose sections changed,
  // as loaded: written where no piece is, and the save refused where a
  // piece would give one that was not zero another value.
  std::vector<Piece> kept;
};

}  // namespace elfimage

#endif  // QDPX_ELF_SRC_ELF_IMAGE_LAYOUT_H_
