// Text and byte helpers of the security manager: hexadecimal digits, text
// tests, byte reversal and a hexadecimal dump for diagnostics.
#ifndef QV_SEC_STR_UTIL_H
#define QV_SEC_STR_UTIL_H

#include <stdint.h>

// Reverses len bytes of buf in place.
void reverse_bytes(uint8_t *buf, uint32_t len);

// 0 with the value of a hexadecimal digit in *value; -1 for another
// character.
int char_to_ascii(char c, uint8_t *value);

// 1 for NULL or an empty text, else 0.
int is_empty_str(const char *text);
// 1 when both texts are non-NULL, of equal length and equal bytes, else 0.
int is_str_equal(const char *a, const char *b);

// Two digits per byte into buf (which holds (strlen + 1) / 2 bytes); an odd
// last digit gives the high half of a final byte. 0 with *len set; -1 for
// NULL or empty text or an invalid digit.
int hex_str_to_bytes(const char *text, uint8_t *buf, uint32_t *len);
// text_len / 2 bytes from digit pairs, an invalid digit counting as 0; the
// number of bytes, or -1 for an odd length or NULL.
int hex_to_bytes_unchecked(uint8_t *buf, const char *text, uint32_t text_len);
// Two upper-case digits per byte and a terminating zero into buf (2 * len +
// 1 bytes). 0; -1 for NULL or a length below 1.
int bytes_to_hex_str(char *buf, const uint8_t *data, int len);

// Logs len bytes as a hexadecimal dump, for diagnostics of public data
// only: never pass it keys, key material or plaintext secrets.
void dump_hex(const uint8_t *data, uint32_t len);

#endif
