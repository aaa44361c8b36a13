// The configuration record of a whole TA image, read the way the loader
// reads it before a launch: the ELF header in the image's first page, then
// every auxiliary segment (program header type 0x60000014) that has bytes,
// each checked against the image's end; the last configuration record read
// wins, and an image without one gives an all-zero record. The security
// manager reads a verified image's record through the same code, so that it
// refuses exactly the images the loader would not start.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "elf_image.h"
#include "ta_cfg_reader.h"
#include "zta_ta_cfg.h"

namespace ZtaLoader {

// page holds the image's first page_len bytes (at most one page is read),
// image_size is the image's whole length; with_segment(offset, size, use)
// makes the segment's bytes readable and calls use(bytes) on them. Throws
// L4::Runtime_error -22 ("not an ELF binary", "malformed elf file") for an
// image the loader refuses before it compares UUIDs.
template <typename With_segment>
ta_cfg read_image_ta_cfg(uint8_t const *page, size_t page_len, uint64_t image_size,
                         With_segment with_segment) {
  Elf_header h = check_elf_header(page, page_len);
  ta_cfg cfg{};
  for (unsigned i = 0; i < h.phnum; ++i) {
    Elf_phdr ph = program_header(page, h, i);
    if (ph.type != kPtAux || !ph.filesz) continue;
    check_file_range(ph, image_size);
    with_segment(ph.offset, ph.filesz, [&](uint8_t const *seg) {
      if (read_ta_cfg_segment(seg, ph.filesz, &cfg) < 0) throw_not_elf();
    });
  }
  return cfg;
}

// The same over an image whose size bytes all lie at image.
ta_cfg read_image_ta_cfg(uint8_t const *image, size_t size);

}  // namespace ZtaLoader
