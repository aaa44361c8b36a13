/* The memory services' request and commit (label 0, 6 words each); the
 * chunk arrives as a memory flexpage in the commit's answer. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum memory_client_op {
  /* 0, reserved, pa low, pa high, attr, order: answer word 0 a token. */
  MEMORY_CLIENT_OP_REQUEST = 0,
  /* 1, reserved, token, order, attr, order: answer the chunk. */
  MEMORY_CLIENT_OP_COMMIT = 1,
};

enum {
  MEMORY_CLIENT_WORDS = 6,
  /* Attribute bits. */
  MEMORY_CLIENT_ATTR_WRITE = 0x02,
  MEMORY_CLIENT_ATTR_CACHED = 0x04,
  MEMORY_CLIENT_ATTR_NS = 0x40,
  MEMORY_CLIENT_ATTR_SECURE_IO = 0x80,
  MEMORY_CLIENT_MIN_ORDER = 12,
  MEMORY_CLIENT_MAX_ORDER = 25,
};

#ifdef __cplusplus
}
#endif
