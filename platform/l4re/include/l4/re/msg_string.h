/* Length-prefixed strings in the message registers, as the name-space
 * protocol (0x4001) and the requests built like it carry them: a 32-bit
 * length, then the bytes; the next item starts at the next multiple of 4
 * bytes.
 *
 * The register area is read as the 252 bytes that travel: 63 registers of
 * 32 bits, byte i in register i / 4 at bits 8 * (i % 4) (the target's
 * little-endian layout; in a 64-bit build only a register's low 32 bits
 * travel). Nothing is written past byte 252, whatever a length word says,
 * and a request is read only as far as the words its message carried:
 * registers past them still hold what an earlier message left there. */
#pragma once

#include <l4/sys/err.h>
#include <l4/sys/types.h>
#include <l4/sys/utcb.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { L4RE_MSG_BYTES = 4 * L4_UTCB_GENERIC_DATA_SIZE };

/* Byte i (below 252) of the register area. */
static inline unsigned char l4re_msg_byte(const l4_msg_regs_t *m, unsigned i) {
  return (unsigned char)(m->mr[i / 4] >> (8 * (i % 4)));
}

/* The 32-bit word at byte offset pos (a multiple of 4, below 252). */
static inline l4_uint32_t l4re_msg_word(const l4_msg_regs_t *m, unsigned pos) {
  return (l4_uint32_t)m->mr[pos / 4];
}

/* Bytes of the register area a received message carried: its words, at
 * most the area. */
static inline unsigned l4re_msg_carried(l4_msgtag_t tag) {
  unsigned words = l4_msgtag_words(tag);
  return words < L4_UTCB_GENERIC_DATA_SIZE ? 4 * words : (unsigned)L4RE_MSG_BYTES;
}

/* Message words that carry the bytes below pos. */
static inline unsigned l4re_msg_words(unsigned pos) { return (pos + 3) / 4; }

/* Writes the n bytes at s as a string at byte offset *pos (rounded up to a
 * multiple of 4). Returns 0 and moves *pos past the string, or -L4_ERANGE
 * when it does not fit below byte 252: then nothing is written. */
static inline int l4re_msg_put_string(l4_msg_regs_t *m, unsigned *pos, const char *s, unsigned n) {
  unsigned at = (*pos + 3) & ~3u;
  if (at > L4RE_MSG_BYTES - 4 || n > L4RE_MSG_BYTES - 4 - at) return -L4_ERANGE;
  m->mr[at / 4] = n;
  for (unsigned w = 0; w < (n + 3) / 4; ++w) {
    l4_uint32_t v = 0;
    for (unsigned b = 0; b < 4 && 4 * w + b < n; ++b)
      v |= (l4_uint32_t)(unsigned char)s[4 * w + b] << (8 * b);
    m->mr[at / 4 + 1 + w] = v;
  }
  *pos = at + 4 + ((n + 3) & ~3u);
  return 0;
}

/* Reads the string at byte offset *pos (rounded up to a multiple of 4) of
 * a received message with the given tag, and returns its length; buf (size
 * bytes, at least 1) receives its first size - 1 bytes or fewer and a
 * terminating zero, so a length of size or more means the string was cut.
 * *pos moves past the string. A string whose length word or bytes would run
 * past the words the message carried is absent: -L4_ERANGE, buf holds ""
 * and *pos is the end of what was carried. */
static inline long l4re_msg_get_string(const l4_msg_regs_t *m, l4_msgtag_t tag, unsigned *pos, char *buf,
                                       unsigned size) {
  const unsigned end = l4re_msg_carried(tag);
  unsigned at = (*pos + 3) & ~3u;
  if (size > 0) buf[0] = 0;
  if (end < 4 || at > end - 4) {
    *pos = end;
    return -L4_ERANGE;
  }
  l4_uint32_t n = l4re_msg_word(m, at);
  if (n > end - 4 - at) {
    *pos = end;
    return -L4_ERANGE;
  }
  unsigned copy = size > 0 ? (n < size - 1 ? n : size - 1) : 0;
  for (unsigned i = 0; i < copy; ++i) buf[i] = (char)l4re_msg_byte(m, at + 4 + i);
  if (size > 0) buf[copy] = 0;
  *pos = at + 4 + ((n + 3) & ~3u);
  if (*pos > end) *pos = end;
  return (long)n;
}

#ifdef __cplusplus
}
#endif
