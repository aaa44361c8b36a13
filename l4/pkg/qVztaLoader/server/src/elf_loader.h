// The TA loader's ELF loader: loads a 32-bit ARM program and its
// interpreter into a new task, writes the task's start-up stack and starts
// it. It follows the platform's program loader, with one difference: the
// identification accepts 'F' as well as 'E' in bytes 1 and 3.
#pragma once

#include <l4/sys/types.h>
#include <stdint.h>

#include "app_model.h"

namespace Ldr {

template <typename App_model, typename Dbg>
class Loader {
 public:
  virtual void read_image_info(App_model &am, l4_cap_idx_t bin, Dbg const &dbg) = 0;
  virtual void load_image(App_model &am, l4_cap_idx_t bin, Dbg const &dbg) = 0;
  virtual ~Loader() = default;
};

template <typename App_model, typename Dbg>
class Elf_loader : public Loader<App_model, Dbg> {
 public:
  enum : uint32_t { kInterpBase = 0x400000, kInterpAlign = 21, kInterpNameLen = 100 };

  void read_image_info(App_model &am, l4_cap_idx_t bin, Dbg const &dbg) override;
  void load_image(App_model &am, l4_cap_idx_t bin, Dbg const &dbg) override;
  // base null: at the image's own addresses; else a relocation found from
  // *base upwards, 2 MiB aligned, returned in *base.
  void load_relocatable(App_model &am, l4_cap_idx_t bin, uint32_t *base, bool interp, Dbg const &dbg);
  void load_and_start(App_model &am, l4_cap_idx_t bin, Dbg const &dbg);
  void start_task(App_model &am);

 private:
  void load_segments_and_interp(App_model &am, l4_cap_idx_t bin, uint8_t const *page, uint32_t reloc,
                                uint32_t base_flags, bool interp, Dbg const &dbg);
  void push_start_records(App_model &am);

  char interp_[kInterpNameLen] = {};
};

}  // namespace Ldr

namespace ZtaLoader {
using Elf_loader = Ldr::Elf_loader<Am, Dbg>;
}  // namespace ZtaLoader
