/* The per-thread register area: 63 message registers, the buffer registers
 * with their descriptor, and the thread control registers with the error
 * word. Registers keep their values between messages; a message writes only
 * the words it carries. */
#pragma once

#include <l4/sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  L4_UTCB_GENERIC_DATA_SIZE = 63,
  L4_UTCB_GENERIC_BUFFERS_SIZE = 58,
  L4_UTCB_THREAD_REGS_SIZE = 8,
};

typedef struct l4_msg_regs_t {
  l4_umword_t mr[L4_UTCB_GENERIC_DATA_SIZE];
} l4_msg_regs_t;

typedef struct l4_buf_regs_t {
  l4_umword_t bdr;
  l4_umword_t br[L4_UTCB_GENERIC_BUFFERS_SIZE];
} l4_buf_regs_t;

typedef struct l4_thread_regs_t {
  l4_umword_t error;
  l4_umword_t free_marker;
  l4_umword_t user[L4_UTCB_THREAD_REGS_SIZE];
} l4_thread_regs_t;

typedef struct l4_utcb_t {
  l4_msg_regs_t mrs;
  l4_buf_regs_t brs;
  l4_thread_regs_t tcrs;
} l4_utcb_t;

/* The calling thread's register area. */
l4_utcb_t *l4_utcb(void);

static inline l4_msg_regs_t *l4_utcb_mr_u(l4_utcb_t *u) { return &u->mrs; }
static inline l4_buf_regs_t *l4_utcb_br_u(l4_utcb_t *u) { return &u->brs; }
static inline l4_thread_regs_t *l4_utcb_tcr_u(l4_utcb_t *u) { return &u->tcrs; }
static inline l4_msg_regs_t *l4_utcb_mr(void) { return l4_utcb_mr_u(l4_utcb()); }
static inline l4_buf_regs_t *l4_utcb_br(void) { return l4_utcb_br_u(l4_utcb()); }
static inline l4_thread_regs_t *l4_utcb_tcr(void) { return l4_utcb_tcr_u(l4_utcb()); }

#ifdef __cplusplus
}
#endif
