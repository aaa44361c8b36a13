// The DER element reader of the security manager's key parsing.
#ifndef QV_SEC_DER_READER_H
#define QV_SEC_DER_READER_H

#include <stdint.h>

// Reads one DER element at *cursor with *remaining bytes: its tag (one byte,
// or two in big-endian order when the first has its low five bits set), its
// length (short form, or long form with 1 to 4 length bytes) and the start
// of its value, then moves the cursor past the value. 0; -1 for a missing
// argument or missing tag or length bytes; -2 for an indefinite (0x80) or
// over-long length, or a value longer than what remains.
int der_read_element(const uint8_t **cursor, uint32_t *remaining, uint32_t *tag, uint32_t *len,
                     const uint8_t **value);

#endif
