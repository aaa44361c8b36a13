// The signal line of a tombstone, from the exception driver's record.
#ifndef OXU_TOMBSTONE_SIGNAL_H_
#define OXU_TOMBSTONE_SIGNAL_H_

#include <cstddef>
#include <cstdint>

#include "tombstone_log.h"

struct __attribute__((packed)) oxu_siginfo {
  int32_t tid;
  int32_t signo;
  int32_t unused;
  int32_t code;
  uint64_t addr;
};
static_assert(sizeof(oxu_siginfo) == 24, "driver signal record is 24 bytes");
static_assert(offsetof(oxu_siginfo, addr) == 16, "fault address offset");

inline constexpr unsigned long kOxuGetSiginfo = 0x40187010;

// Asks the driver for tid's signal record; false when there is none.
bool oxu_get_siginfo(int tid, oxu_siginfo* info);

// Whether the record's fault address means anything.
bool oxu_signal_has_fault_addr(int signal, int code);

// UAPI name of a signal's code; "?" when unknown.
const char* oxu_signal_code_name(int signal, int code);

void oxu_dump_signal_info(log_t* log, int signal, const oxu_siginfo& info);

#endif  // OXU_TOMBSTONE_SIGNAL_H_
