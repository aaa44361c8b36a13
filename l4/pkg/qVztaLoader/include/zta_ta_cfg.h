// The TA configuration record. A TA image carries it in its auxiliary
// segment (program header type 0x60000014) as the record of type 0xE0; the
// loader copies it out of the image when it starts the TA, and the TA
// framework in the running TA reaches the same bytes through _ta_cfg.
// Little-endian on the wire; the struct is the 76-byte version-2 form, and a
// record of any other version is its first 72 bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

typedef struct {
  uint32_t timeLow;
  uint16_t timeMid;
  uint16_t timeHiAndVersion;
  uint8_t clockSeqAndNode[8];
} TEE_UUID;

enum : uint32_t {
  // The program header that holds the auxiliary records.
  ZTA_AUX_SEGMENT_TYPE = 0x60000014,
  // Auxiliary record types: the end of the list, and this record.
  ZTA_AUX_END = 0,
  TA_CFG_RECORD_TYPE = 0xE0,

  // Only version 2 has access_caps.
  TA_CFG_VERSION_2 = 2,
  TA_CFG_SIZE_V2 = 76,
  TA_CFG_SIZE_OLD = 72,

  TA_TYPE_ORDINARY = 0,
  TA_TYPE_DRIVER = 1,
};

// ta_flags bits.
enum : uint32_t {
  TA_FLAG_KEEP_ALIVE = 0x1,
  // Priority of the main thread; 1-254 apply, 0 and 255 keep the default.
  TA_FLAG_PRIO_MASK = 0xFF00,
  TA_FLAG_PRIO_SHIFT = 8,
  // Lies inside the priority field: setting it also sets priority 8.
  TA_FLAG_NO_LOG_ENC = 0x800,
  TA_FLAG_QUANTUM_MASK = 0xFF0000,
  TA_FLAG_QUANTUM_SHIFT = 16,
  TA_FLAG_VFS = 0x1000000,
  TA_FLAG_SEM = 0x2000000,
  TA_FLAG_MEMORY_CLIENT = 0x4000000,
  TA_FLAG_TUI_CLIENT = 0x10000000,
  TA_FLAG_TUI_SERVER = 0x20000000,
};

struct ta_cfg {
  uint32_t type;     // TA_CFG_RECORD_TYPE
  uint32_t size;     // bytes from this record to the next
  uint32_t version;  // TA_CFG_VERSION_2, or any other value for the 72-byte form
  uint32_t ta_type;
  uint32_t reserved0;
  uint32_t reserved1;
  uint32_t driver_id;
  TEE_UUID uuid;
  uint32_t ta_flags;
  uint32_t ipc_buf_size;  // 0 means 4096; above 0x401000 cut to 0x401000
  uint32_t rpmb_size;     // 0: no RPMB partition
  char log_tag[16];       // zero-terminated
  uint32_t access_caps;   // version 2 only
};

static_assert(sizeof(TEE_UUID) == 16, "TEE_UUID layout");
static_assert(sizeof(ta_cfg) == TA_CFG_SIZE_V2, "ta_cfg is 76 bytes");
static_assert(offsetof(ta_cfg, version) == 8, "version offset");
static_assert(offsetof(ta_cfg, ta_type) == 12, "ta_type offset");
static_assert(offsetof(ta_cfg, driver_id) == 24, "driver_id offset");
static_assert(offsetof(ta_cfg, uuid) == 28, "uuid offset");
static_assert(offsetof(ta_cfg, ta_flags) == 44, "ta_flags offset");
static_assert(offsetof(ta_cfg, ipc_buf_size) == 48, "ipc_buf_size offset");
static_assert(offsetof(ta_cfg, rpmb_size) == 52, "rpmb_size offset");
static_assert(offsetof(ta_cfg, log_tag) == 56, "log_tag offset");
static_assert(offsetof(ta_cfg, access_caps) == 72, "access_caps offset");
static_assert(TA_CFG_SIZE_OLD == offsetof(ta_cfg, access_caps), "the old form ends before access_caps");

// How many bytes of a record with this version are the record.
inline uint32_t ta_cfg_bytes(uint32_t version) {
  return version == TA_CFG_VERSION_2 ? TA_CFG_SIZE_V2 : TA_CFG_SIZE_OLD;
}

// Copies a configuration record found in an image (rec points at its type
// word, avail bytes are readable from there) into out, zero-padded to 76
// bytes. -22 when the record's form does not fit in avail; out is then
// all zero.
inline int ta_cfg_from_record(void const *rec, size_t avail, ta_cfg *out) {
  memset(out, 0, sizeof(*out));
  if (avail < offsetof(ta_cfg, ta_type)) return -22;
  uint32_t version;
  memcpy(&version, static_cast<uint8_t const *>(rec) + offsetof(ta_cfg, version), 4);
  uint32_t n = ta_cfg_bytes(version);
  if (avail < n) return -22;
  memcpy(out, rec, n);
  return 0;
}

inline uint32_t ta_cfg_priority(uint32_t ta_flags) {
  return (ta_flags & TA_FLAG_PRIO_MASK) >> TA_FLAG_PRIO_SHIFT;
}

inline uint32_t ta_cfg_quantum(uint32_t ta_flags) {
  return (ta_flags & TA_FLAG_QUANTUM_MASK) >> TA_FLAG_QUANTUM_SHIFT;
}
