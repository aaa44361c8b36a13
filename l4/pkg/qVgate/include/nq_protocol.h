/* The gate's command queues with the normal-world driver: one area split
 * into three equal parts, each a 64-byte header and a ring of 64-byte
 * entries. Little-endian, fixed offsets; the gate and the driver simulator
 * both use this header and nothing else pokes these bytes. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nq_entry {
  uint64_t command;
  uint64_t sub_command;
  uint64_t handle;
  uint64_t arg1;
  uint64_t arg2;
  uint64_t arg3;
  uint8_t reserved[16];
} nq_entry;

typedef struct nq_queue_header {
  uint64_t unused0;
  uint64_t capacity;    /* entries of the ring; set by the normal world */
  uint64_t write_index; /* next entry the producer writes */
  uint8_t unused1[40];
} nq_queue_header;

enum {
  NQ_ENTRY_SIZE = 64,
  NQ_HEADER_SIZE = 64,
  NQ_QUEUE_COUNT = 3,
};

/* Parts of the area: 1 requests (normal world to gate), 2 replies and the
 * gate's own requests, 3 inline answers (never answered). */
enum nq_queue_id { NQ_QUEUE_REQUEST = 0, NQ_QUEUE_REPLY = 1, NQ_QUEUE_INLINE = 2 };

/* Commands (64-bit). */
enum nq_command {
  NQ_DRIVER_INIT = 0x40,
  NQ_TRIGGER = 0x41,
  NQ_CORE_TEE_GO = 0x42,
  NQ_CLIENT_API = 0x43,
  NQ_REE_ANSWER = 0x44,
  NQ_DRIVER_CALL = 0x45,
  NQ_CONFIG = 0x47,
};

/* Sub-commands. */
enum {
  NQ_TRIGGER_VFS_SHM = 8,
  NQ_REE_ANSWER_TIME = 7,
  NQ_REE_ANSWER_VFS = 8,
  NQ_CLIENT_API_ZTA_MSG = 0,
  NQ_CLIENT_API_GPTEE_MSG = 1,
  NQ_CLIENT_API_REGISTER_POOL = 2,
  NQ_CONFIG_LOG_LEVEL = 0x10,
  NQ_DRV_TUI_1 = 0xA0,
  NQ_DRV_TUI_2 = 0xA1,
  NQ_DRV_TEST_MODE = 0xC8,
};

/* Build identification record, written over the start of queue 1 when the
 * area is mapped; the normal world's headers replace it. */
typedef struct nq_build_info {
  uint32_t length;
  char text[60];
} nq_build_info;

#ifdef __cplusplus
}
static_assert(sizeof(nq_entry) == 64, "entry");
static_assert(offsetof(nq_entry, handle) == 16, "handle");
static_assert(offsetof(nq_entry, arg3) == 40, "argument 3");
static_assert(offsetof(nq_entry, reserved) == 48, "reserved");
static_assert(sizeof(nq_queue_header) == 64, "header");
static_assert(offsetof(nq_queue_header, capacity) == 8, "capacity");
static_assert(offsetof(nq_queue_header, write_index) == 16, "write index");
static_assert(sizeof(nq_build_info) == 64, "build record");

/* Entries that fit a part of P bytes. */
inline uint64_t nq_max_entries(uint64_t part_size) {
  return part_size < NQ_HEADER_SIZE ? 0 : (part_size - NQ_HEADER_SIZE) / NQ_ENTRY_SIZE;
}
#endif
