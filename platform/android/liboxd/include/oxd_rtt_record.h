// The command record of the daemon's configuration socket "oxu:rttd_64":
// 108 bytes, little-endian, the same layout in both directions.
#ifndef LIBOXD_OXD_RTT_RECORD_H_
#define LIBOXD_OXD_RTT_RECORD_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OXD_RTT_SOCKET_NAME "oxu:rttd_64"
#define OXD_RTT_DATA_SIZE 84
#define OXD_RTT_WORKER_ENTRY_SIZE 20

enum oxd_rtt_command {
  RTT_OXU_CHANGEMODE = 0,
  RTT_OXU_CLEANDAL = 2,
  RTT_OXU_SWITCH_DAL_BEEP = 4,
  RTT_OXU_SET_DB_COUNT = 5,
  RTT_OXU_SET_FATAL_DB_COUNT = 6,
  RTT_OXU_FILTER_THIRD_PARTY = 7,
  RTT_OXU_SWITCH_EXP_LEVEL = 8,
  RTT_OXU_GET_EXCEPTION_RUNNING = 9,
  RTT_OXU_HANG_DETECT_TIMEOUT = 10,
  RTT_OXU_SWITCH_FTRACE = 12,
  RTT_OXU_REINIT = 13,
  RTT_OXU_SWITCH_WTF_EXCEPTION = 16,
  RTT_OXU_SWITCH_LOG_STATUS = 17,
  RTT_OXU_REBOOT_SYSTEM = 18,
  RTT_OXU_GET_LAST_SHUTDOWN = 19,
  RTT_OXU_COPY_DATA_TO_VENDOR = 21,
  RTT_OXU_DUMP_BUGREPORT = 22,
  RTT_OXU_COPY_SLOG = 23,
  RTT_OXU_SET_PROP = 24,
  RTT_OXU_CALLBACK = 25,
  RTT_OXU_SET_SWT_FLAG = 26,
};

struct oxd_rtt_record {
  uint32_t status;    // request: ignored; reply: 1
  uint32_t command;   // oxd_rtt_command
  int32_t arg0;
  uint8_t echoed[12]; // not read; echoed back
  char data[OXD_RTT_DATA_SIZE];  // NUL-terminated text, or the worker list
};

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(oxd_rtt_record) == 108, "rtt record is 108 bytes");
static_assert(offsetof(oxd_rtt_record, command) == 4, "command offset");
static_assert(offsetof(oxd_rtt_record, arg0) == 8, "arg0 offset");
static_assert(offsetof(oxd_rtt_record, data) == 24, "data offset");
#endif

// One worker entry of the reply to RTT_OXU_GET_EXCEPTION_RUNNING, decoded
// from its 20 bytes (start time 64-bit, worker pid, exception pid, class).
struct oxd_rtt_worker_entry {
  int64_t start_time;
  int32_t worker_pid;
  int32_t exception_pid;
  int32_t exp_class;
};

static inline void oxd_rtt_encode_worker_entry(const struct oxd_rtt_worker_entry* entry,
                                               uint8_t out[OXD_RTT_WORKER_ENTRY_SIZE]) {
  memcpy(out, &entry->start_time, 8);
  memcpy(out + 8, &entry->worker_pid, 4);
  memcpy(out + 12, &entry->exception_pid, 4);
  memcpy(out + 16, &entry->exp_class, 4);
}

static inline void oxd_rtt_decode_worker_entry(const uint8_t in[OXD_RTT_WORKER_ENTRY_SIZE],
                                               struct oxd_rtt_worker_entry* entry) {
  memcpy(&entry->start_time, in, 8);
  memcpy(&entry->worker_pid, in + 8, 4);
  memcpy(&entry->exception_pid, in + 12, 4);
  memcpy(&entry->exp_class, in + 16, 4);
}

#endif  // LIBOXD_OXD_RTT_RECORD_H_
