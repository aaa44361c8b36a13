// How one architecture's register block is named, printed and handed to
// the unwinder: one small file per architecture (thread_regs_<arch>.cc),
// all compiled in every tree.
#ifndef OXU_THREAD_REGS_FORMAT_H_
#define OXU_THREAD_REGS_FORMAT_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unwindstack/Regs.h>

#include "core_arch.h"
#include "tombstone_log.h"

struct oxd_regs_format {
  const oxd_core_arch* arch;
  // The general registers by name, for the memory dumps.
  std::vector<std::pair<std::string, uint64_t>> (*general)(const uint64_t* words);
  unwindstack::Regs* (*object)(void* block);
  void (*log_lines)(log_t* log, const uint64_t* words);
  void (*detail_lines)(FILE* out, const uint64_t* words);
  // PROCESS_REGS of the offline unwinder.
  void (*package_lines)(int fd, const uint64_t* words);
};

extern const oxd_regs_format kRegsFormatArm64;
extern const oxd_regs_format kRegsFormatX86_64;

#endif  // OXU_THREAD_REGS_FORMAT_H_
