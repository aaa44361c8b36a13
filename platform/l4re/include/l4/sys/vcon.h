/* The log protocol (-13): a task's log capability (slot 9) takes text. */
#pragma once

#include <l4/sys/ipc.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  L4_VCON_WRITE_OP = 0,
  /* Bytes one write message carries (word 1 the count, the text after). */
  L4_VCON_WRITE_SIZE = 200,
};

/* Writes size bytes to the log, in messages of at most L4_VCON_WRITE_SIZE.
 * 0 or a negative error. */
long l4_vcon_write(l4_cap_idx_t vcon, char const *buf, unsigned size);

#ifdef __cplusplus
}
#endif
