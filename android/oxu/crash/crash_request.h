// The native-crash intake's request: the first message of a peer, 20 bytes
// in the machine's byte order.
#ifndef OXU_CRASH_REQUEST_H_
#define OXU_CRASH_REQUEST_H_

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kCrashActionDump = 0;  // the only accepted action

struct __attribute__((packed)) oxd_crash_request {
  uint32_t action;
  int32_t pid;      // read on the core-forwarder path only
  uint64_t signal;  // low 32 bits: the signal (core-forwarder path only)
  uint32_t unused;
};
static_assert(sizeof(oxd_crash_request) == 20, "crash request is 20 bytes");
static_assert(offsetof(oxd_crash_request, signal) == 8, "signal offset");

#endif  // OXU_CRASH_REQUEST_H_
