// What a core and a tombstone need to know of the inspected process's
// architecture: its ELF machine, the register block the kernel hands out
// for a thread (NT_PRSTATUS) and the size of the thread status note that
// carries it. One small file per architecture; all are compiled in every
// tree and chosen by the process's executable, not by the build.
#ifndef OXU_CORE_ARCH_H_
#define OXU_CORE_ARCH_H_

#include <cstddef>
#include <cstdint>

struct oxd_core_arch {
  const char* abi;        // as the tombstone's "ABI:" line names it
  uint16_t machine;       // ELF e_machine
  size_t regs_size;       // the general registers, NT_PRSTATUS regset
  size_t prstatus_size;   // the whole thread status note
  size_t sp_index;        // of the 64-bit register words
  size_t pc_index;
};

extern const oxd_core_arch kCoreArchArm64;
extern const oxd_core_arch kCoreArchX86_64;

// The architecture of ELF machine, or null when cores of it are not made.
const oxd_core_arch* oxd_core_arch_of(uint16_t machine);

// The architecture this daemon is built for.
const oxd_core_arch& oxd_native_arch();

// The architecture of the process (or thread) pid, from its program's ELF
// header; the native one when that cannot be read or is not known.
const oxd_core_arch& oxd_process_arch(int pid);

#endif  // OXU_CORE_ARCH_H_
