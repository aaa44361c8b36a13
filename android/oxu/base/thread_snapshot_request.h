// The exception driver's requests for a thread's snapshot ("/dev/oxd0"):
// registers, the stack above sp and the process's map text in one request,
// or a raw piece of the stack. The driver fills the buffers whose addresses
// the request carries.
#ifndef OXU_THREAD_SNAPSHOT_REQUEST_H_
#define OXU_THREAD_SNAPSHOT_REQUEST_H_

#include <cstddef>
#include <cstdint>

inline constexpr unsigned long kGetThreadRms = 0x40307013;
inline constexpr unsigned long kGetThreadStackRaw = 0x40207014;
inline constexpr size_t kSnapshotRegsBytes = 336;
inline constexpr uint32_t kSnapshotStackBytes = 8192;
inline constexpr uint32_t kSnapshotMapsBytes = 65536;

struct __attribute__((packed)) oxd_thread_rms_request {
  int32_t tid;
  uint32_t pad0;
  uint64_t regs;  // address of a kSnapshotRegsBytes buffer
  uint32_t stack_len;
  uint32_t pad1;
  uint64_t stack;  // address of a kSnapshotStackBytes buffer
  uint32_t maps_len;
  uint32_t pad2;
  uint64_t maps;  // address of a kSnapshotMapsBytes buffer
};
static_assert(sizeof(oxd_thread_rms_request) == 48, "snapshot request is 48 bytes");
static_assert(offsetof(oxd_thread_rms_request, stack_len) == 16, "stack length offset");
static_assert(offsetof(oxd_thread_rms_request, maps) == 40, "maps buffer offset");

struct __attribute__((packed)) oxd_thread_stack_request {
  int32_t tid;
  uint32_t pad0;
  uint64_t from;  // stack address to copy from
  uint32_t len;
  uint32_t pad1;
  uint64_t buffer;
};
static_assert(sizeof(oxd_thread_stack_request) == 32, "raw stack request is 32 bytes");

#endif  // OXU_THREAD_SNAPSHOT_REQUEST_H_
