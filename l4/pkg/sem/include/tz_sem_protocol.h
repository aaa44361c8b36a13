/* The TZ_sem request words (label 0, 32-bit words in the message
 * registers), shared by the client library and the service. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum tz_sem_op {
  TZ_SEM_OP_CREATE = 1,  /* a, b, name length n, name bytes: answer id, status */
  TZ_SEM_OP_SIGNAL = 2,  /* id, count: answer result */
  /* id, count and optionally hold ms: answer 0 taken, 3 at once, other
   * busy. A wait for the service's own lock ("TZ_vfs") is held up to
   * hold ms (at most 250) while its turn has not come, unless the asking
   * task holds the lock itself (answered busy at once); given back, it
   * answers TZ_SEM_WAIT_ASK_AGAIN. */
  TZ_SEM_OP_WAIT = 3,
  TZ_SEM_OP_DELETE = 4,  /* id: answer result */
  /* id, task: the creator of a private semaphore (name length 0) lets the
   * task use it; answer result */
  TZ_SEM_OP_GRANT = 5,
  /* Host tools: wait attempts made on id so far. */
  TZ_SEM_OP_ATTEMPTS = 0x100,
  /* Host tools: how many semaphores the service keeps. */
  TZ_SEM_OP_TABLE_SIZE = 0x101,
};

enum { TZ_SEM_WAIT_ASK_AGAIN = 4 };

/* "TZ_sem_files", the gate's alone (label 0): the file
 * requests the gate carries out for a task (word 1: the task as the
 * platform names callers). Begin answers 0 when the task holds the file
 * lock "TZ_vfs" (its request is in flight until the end), 1 when it does
 * not (the request must not be carried out); end answers nothing. */
enum tz_sem_files_op {
  TZ_SEM_FILES_OP_BEGIN = 1,
  TZ_SEM_FILES_OP_END = 2,
};

enum {
  TZ_SEM_CREATE_HEAD_WORDS = 4,
  /* The name fills the words after the head, 4 bytes a word. */
  TZ_SEM_MAX_NAME = 236,
};

/* Name byte i sits in word i / 4 at bits 8 * (i % 4), so the packing does
 * not depend on the byte order. */
static inline void tz_sem_pack_name(const char *name, uint32_t n, uint32_t *words) {
  for (uint32_t w = 0; w < (n + 3) / 4; ++w) words[w] = 0;
  for (uint32_t i = 0; i < n; ++i) words[i / 4] |= (uint32_t)(uint8_t)name[i] << (8 * (i % 4));
}
static inline char tz_sem_name_byte(const uint32_t *words, uint32_t i) {
  return (char)(uint8_t)(words[i / 4] >> (8 * (i % 4)));
}

#ifdef __cplusplus
}
#endif
