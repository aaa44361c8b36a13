/* Basic kernel types: words, capability selectors, message tags, time-outs
 * and flexpages, in the encoding TEE code builds by hand. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned long l4_umword_t;
typedef long l4_mword_t;
typedef unsigned long l4_addr_t;
typedef uint8_t l4_uint8_t;
typedef uint16_t l4_uint16_t;
typedef uint32_t l4_uint32_t;
typedef int32_t l4_int32_t;
typedef uint64_t l4_uint64_t;
typedef int64_t l4_int64_t;

/* Capability selectors: slot number shifted left by 12. */
typedef unsigned long l4_cap_idx_t;

enum {
  L4_CAP_SHIFT = 12,
  L4_CAP_SIZE = 1UL << 12,
  L4_CAP_MASK = ~0UL << 11,
  L4_INVALID_CAP_BIT = 0x800,
};

#define L4_INVALID_CAP ((l4_cap_idx_t)0xFFFFF800UL)

static inline int l4_is_invalid_cap(l4_cap_idx_t c) { return (c & L4_INVALID_CAP_BIT) != 0; }
static inline int l4_is_valid_cap(l4_cap_idx_t c) { return (c & L4_INVALID_CAP_BIT) == 0; }
static inline unsigned long l4_cap_slot(l4_cap_idx_t c) { return c >> L4_CAP_SHIFT; }

/* Protocol labels of the kernel objects. */
enum {
  L4_PROTO_NONE = 0,
  L4_PROTO_IRQ = -1,
  L4_PROTO_PAGE_FAULT = -2,
  L4_PROTO_KOBJECT = -10,
  L4_PROTO_TASK = -11,
  L4_PROTO_THREAD = -12,
  L4_PROTO_LOG = -13,
  L4_PROTO_SCHEDULER = -14,
  L4_PROTO_FACTORY = -15,
  L4_PROTO_VM = -16,
  L4_PROTO_META = -21,
};

/* Message tag: label in bits 16-31, flags 12-15, items 6-11, words 0-5. */
typedef struct l4_msgtag_t {
  l4_umword_t raw;
#ifdef __cplusplus
  long label() const { return (long)(int16_t)(uint16_t)(raw >> 16); }
  unsigned words() const { return raw & 0x3F; }
  unsigned items() const { return (raw >> 6) & 0x3F; }
  unsigned flags() const { return raw & 0xF000; }
  bool has_error() const { return (raw & 0x8000) != 0; }
#endif
} l4_msgtag_t;

enum {
  L4_MSGTAG_ERROR = 0x8000,
  L4_MSGTAG_FLAGS = 0xF000,
};

static inline l4_msgtag_t l4_msgtag(long label, unsigned words, unsigned items, unsigned flags) {
  l4_msgtag_t t;
  t.raw = ((((l4_umword_t)label) & 0xFFFF) << 16) | (flags & 0xF000) | ((items & 0x3F) << 6) |
          (words & 0x3F);
  return t;
}
static inline long l4_msgtag_label(l4_msgtag_t t) { return (long)(int16_t)(uint16_t)(t.raw >> 16); }
static inline unsigned l4_msgtag_words(l4_msgtag_t t) { return t.raw & 0x3F; }
static inline unsigned l4_msgtag_items(l4_msgtag_t t) { return (t.raw >> 6) & 0x3F; }
static inline unsigned l4_msgtag_flags(l4_msgtag_t t) { return t.raw & 0xF000; }
static inline int l4_msgtag_has_error(l4_msgtag_t t) { return (t.raw & 0x8000) != 0; }

/* Time-outs: one 16-bit value per phase; 0 is "never", 0x400 is zero, and
 * m | (e << 10) with e > 0 or m > 0 waits m << e microseconds. */
typedef struct l4_timeout_s {
  l4_uint16_t t;
} l4_timeout_s;

typedef union l4_timeout_t {
  l4_uint32_t raw;
  struct {
    l4_uint16_t rcv;
    l4_uint16_t snd;
  } p;
} l4_timeout_t;

static inline l4_timeout_s l4_timeout_s_from_raw(l4_uint16_t raw) {
  l4_timeout_s s;
  s.t = raw;
  return s;
}
static inline l4_timeout_t l4_timeout_from_raw(l4_uint32_t raw) {
  l4_timeout_t t;
  t.raw = raw;
  return t;
}

#define L4_IPC_TIMEOUT_NEVER (l4_timeout_s_from_raw(0))
#define L4_IPC_TIMEOUT_0 (l4_timeout_s_from_raw(0x400))
#define L4_IPC_NEVER (l4_timeout_from_raw(0))
#define L4_IPC_SEND_TIMEOUT_0 (l4_timeout_from_raw(0x04000000))
#define L4_IPC_RECV_TIMEOUT_0 (l4_timeout_from_raw(0x00000400))
#define L4_IPC_BOTH_TIMEOUT_0 (l4_timeout_from_raw(0x04000400))

static inline l4_timeout_t l4_timeout(l4_timeout_s snd, l4_timeout_s rcv) {
  l4_timeout_t t;
  t.p.snd = snd.t;
  t.p.rcv = rcv.t;
  return t;
}
static inline l4_timeout_s l4_timeout_rel(unsigned man, unsigned exp) {
  l4_timeout_s s;
  s.t = (l4_uint16_t)((man & 0x3FF) | ((exp & 0x1F) << 10));
  return s;
}
/* Microseconds of a relative time-out; -1 for "never". */
static inline long long l4_timeout_rel_us(l4_timeout_s s) {
  if (s.t == 0) return -1;
  if (s.t == 0x400) return 0;
  return (long long)(s.t & 0x3FF) << ((s.t >> 10) & 0x1F);
}

/* Flexpages. An object flexpage is the selector with the type 0x30 and the
 * rights in the low four bits. */
typedef union l4_fpage_t {
  l4_umword_t raw;
} l4_fpage_t;

enum {
  L4_FPAGE_OBJ_TYPE = 0x30,
  /* Object rights. W and S are the two bits delivered with a gate label. */
  L4_CAP_FPAGE_W = 0x1,
  L4_CAP_FPAGE_S = 0x2,
  L4_CAP_FPAGE_R = 0x4,
  L4_CAP_FPAGE_D = 0x8,
  L4_CAP_FPAGE_RO = L4_CAP_FPAGE_R,
  L4_CAP_FPAGE_RW = L4_CAP_FPAGE_R | L4_CAP_FPAGE_W,
  L4_CAP_FPAGE_RS = L4_CAP_FPAGE_R | L4_CAP_FPAGE_S,
  L4_CAP_FPAGE_RWS = 0x7,
  L4_CAP_FPAGE_RWSD = 0xF,
  L4_FPAGE_RIGHTS_MASK = 0xF,
};

static inline l4_fpage_t l4_obj_fpage(l4_cap_idx_t cap, unsigned order, unsigned rights) {
  l4_fpage_t f;
  (void)order;
  f.raw = (cap & ~0xFFFUL) | L4_FPAGE_OBJ_TYPE | (rights & 0xF);
  return f;
}

/* Typed message items. */
enum {
  L4_ITEM_MAP = 0x08,
  L4_ITEM_CONT = 0x01,
  L4_RCV_ITEM_SINGLE_CAP = 0x02,
  L4_RCV_ITEM_LOCAL_ID = 0x04,
  /* Unmap flags. */
  L4_FP_ALL_SPACES = 0x80000000UL,
  L4_FP_DELETE_OBJ = 0xC0000000UL,
  L4_FP_OTHER_SPACES = 0x0UL,
};

static inline l4_umword_t l4_map_obj_control(l4_umword_t snd_base, unsigned grant) {
  (void)grant;
  return (snd_base & ~0xFFUL) | L4_ITEM_MAP;
}

#ifdef __cplusplus
}
#endif
