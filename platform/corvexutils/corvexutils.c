/* Stand-in for the hardware-utility library: delivers a configuration table
 * of CORVEX_ENTRIES generated 56-byte entries (see README.md). */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define ENTRY_SIZE 56u

/* Entry i: bytes 0-11 0xEE, value (0xC0DE0000 + i) << 32 | (0x1000 + i)
 * little-endian at 12, text "hw-entry-<i>" at 20. */
static void make_entry(uint32_t i, uint8_t out[ENTRY_SIZE]) {
  const uint64_t value = ((uint64_t)(0xC0DE0000u + i) << 32) | (0x1000u + i);
  memset(out, 0, ENTRY_SIZE);
  memset(out, 0xEE, 12);
  for (int b = 0; b < 8; ++b) out[12 + b] = (uint8_t)(value >> (8 * b));
  snprintf((char*)out + 20, ENTRY_SIZE - 20, "hw-entry-%u", i);
}

/* How many times the table was asked for, for tests that count loads. */
static _Atomic uint32_t fill_calls;

uint32_t corvexFillCalls(void) { return fill_calls; }

uint32_t queryQDPXHWconfigSizeInternal(void) { return CORVEX_ENTRIES * ENTRY_SIZE; }

/* Fills size bytes of table, entry after entry (a last partial entry is cut). */
void queryQDPXHWconfigInternal(void* table, uint32_t size) {
  ++fill_calls;
  uint8_t entry[ENTRY_SIZE];
  uint8_t* dst = (uint8_t*)table;
  for (uint32_t off = 0, i = 0; off < size; off += ENTRY_SIZE, ++i) {
    make_entry(i, entry);
    const uint32_t n = size - off < ENTRY_SIZE ? size - off : ENTRY_SIZE;
    memcpy(dst + off, entry, n);
  }
}
