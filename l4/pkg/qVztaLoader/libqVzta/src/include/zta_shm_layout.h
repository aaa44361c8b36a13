// The TA's shared buffer: four parameter slots, the parameter types, the
// entry point's result and the data area of memory-reference parameters.
// Callers write slots, types and data under the TA's semaphore; the TA writes
// value outputs, sizes and the result.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct zta_shm_slot {
  uint32_t a;  // value a, or the data's offset from the buffer start
  uint32_t b;  // value b, or the data's size
};

struct zta_shm_layout {
  zta_shm_slot slot[4];
  uint32_t paramTypes;
  uint32_t result;
  uint8_t data[];
};

static_assert(sizeof(zta_shm_slot) == 8, "slot layout");
static_assert(offsetof(zta_shm_layout, paramTypes) == 32, "paramTypes offset");
static_assert(offsetof(zta_shm_layout, result) == 36, "result offset");
static_assert(offsetof(zta_shm_layout, data) == 40, "data area offset");

enum : uint32_t {
  ZTA_SHM_DATA_OFFSET = 40,
  ZTA_SHM_DEFAULT_SIZE = 4096,
  ZTA_SHM_MAX_SIZE = 0x401000,
};

// Parameter type i of a paramTypes word.
inline uint32_t zta_param_type(uint32_t types, unsigned i) { return (types >> (4 * i)) & 0xF; }
inline bool zta_is_memref(uint32_t t) { return t >= 5 && t <= 7; }
inline bool zta_is_value_out(uint32_t t) { return t == 2 || t == 3; }

// The buffer size a TA takes from its configured ipc_buf_size.
inline uint32_t zta_shm_size(uint32_t ipc_buf_size) {
  if (ipc_buf_size == 0) return ZTA_SHM_DEFAULT_SIZE;
  if (ipc_buf_size >= ZTA_SHM_MAX_SIZE) return ZTA_SHM_MAX_SIZE;
  return ipc_buf_size;
}

// True when a memory reference [offset, offset + size) lies in the data area
// of a buffer of buf_size bytes.
inline bool zta_memref_in_buffer(uint32_t offset, uint32_t size, uint64_t buf_size) {
  return offset >= ZTA_SHM_DATA_OFFSET && uint64_t(offset) + size <= buf_size;
}
