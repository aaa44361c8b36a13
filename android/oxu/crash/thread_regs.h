// The exception driver's copy of a thread's user registers: requests,
// record layout, and the register lines of tombstones and detail files.
// The block holds the kernel's ptrace register set of the thread's own
// architecture (user_pt_regs on arm64, user_regs_struct on x86-64), which
// is read from the process's program when the block is taken.
#ifndef OXU_THREAD_REGS_H_
#define OXU_THREAD_REGS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unwindstack/Regs.h>

#include "core_arch.h"
#include "tombstone_log.h"

inline constexpr size_t kUserRegsBytes = 272;

struct oxd_thread_regs {
  const oxd_core_arch* arch = &oxd_native_arch();
  uint8_t bytes[kUserRegsBytes] = {};
};

// Request codes and record sizes of the driver's register copy, in the
// order they are tried.
struct oxd_regs_request {
  unsigned long code;
  size_t size;
};
inline constexpr oxd_regs_request kRegsRequests[] = {
    {0x41287007, 296}, {0x41387007, 312}, {0x41487007, 328}};

// Asks the open driver for tid's registers with the first `tries` requests;
// false (errno set) when none answers.
bool oxd_read_thread_regs(int driver, int tid, size_t tries, oxd_thread_regs* regs);

// The general registers by name (x0-x30 on arm64), for the memory dumps.
// Every function below reads the block as its architecture lays it out.
std::vector<std::pair<std::string, uint64_t>> oxd_general_registers(const oxd_thread_regs& regs);

// Register object for the unwinders.
std::unique_ptr<unwindstack::Regs> oxd_regs_object(const oxd_thread_regs& regs);

// The tombstone's register lines (kind REGISTERS).
void oxd_log_registers(log_t* log, const oxd_thread_regs& regs);

// The detail file's register lines ("x0:..., x1:...").
void oxd_write_detail_registers(FILE* out, const oxd_thread_regs& regs);

// The offline unwinder's PROCESS_REGS lines.
void oxd_write_package_registers(int fd, const oxd_thread_regs& regs);

// 0 register block not read, 1 written, 2 written and copied to block.
int oxu_dump_process_registers(log_t* log, int tid, oxd_thread_regs* block);

#endif  // OXU_THREAD_REGS_H_
