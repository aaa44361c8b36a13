/*
 * Converts between bytes and hexadecimal text, compares texts, reverses buffers and logs dumps.
 * Both text-to-byte functions decode through char_to_ascii, one stopping at an invalid digit and
 * the other putting 0 in its place. Nothing is allocated here, so callers supply output buffers
 * large enough for the result.
 */
#include "sec_str_util.h"

#include <stdio.h>
#include <string.h>

#include "sec_log.h"

namespace {
constexpr const char *kModule = "sec_str_util";
}

void reverse_bytes(uint8_t *buf, uint32_t len) {
  if (buf == nullptr) return;
  // j is one past the upper byte, so length 0 stops at once instead of wrapping. Length 5 swaps
  // bytes 0 and 4, then 1 and 3, and leaves byte 2.
  for (uint32_t i = 0, j = len; i + 1 < j; ++i, --j) {
    const uint8_t t = buf[i];
    buf[i] = buf[j - 1];
    buf[j - 1] = t;
  }
}

int char_to_ascii(char c, uint8_t *value) {
  if (value == nullptr) return -1;
  if (c >= '0' && c <= '9') *value = uint8_t(c - '0');
  else if (c >= 'a' && c <= 'f') *value = uint8_t(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F') *value = uint8_t(c - 'A' + 10);
  else {
    SEC_LOG_ERR(kModule, "invalid char '%c' ", c);
    return -1;
  }
  return 0;
}

int is_empty_str(const char *text) { return text == nullptr || text[0] == '\0' ? 1 : 0; }

int is_str_equal(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return 0;
  const size_t len = strlen(a);
  return len == strlen(b) && memcmp(a, b, len) == 0 ? 1 : 0;
}

int hex_str_to_bytes(const char *text, uint8_t *buf, uint32_t *len) {
  if (is_empty_str(text) || buf == nullptr || len == nullptr) return -1;
  const size_t n = strlen(text);
  uint32_t out = 0;
  for (size_t i = 0; i < n; i += 2) {
    uint8_t hi = 0, lo = 0;
    if (char_to_ascii(text[i], &hi) != 0) return -1;
    if (i + 1 < n && char_to_ascii(text[i + 1], &lo) != 0) return -1;
    // The text ABC gives the bytes AB C0 and *len 2, because lo stays 0 for the odd digit. On
    // failure *len is untouched, though buf may have changed.
    buf[out++] = uint8_t(hi << 4 | lo);
  }
  *len = out;
  return 0;
}

int hex_to_bytes_unchecked(uint8_t *buf, const char *text, uint32_t text_len) {
  if (buf == nullptr || text == nullptr || text_len % 2 != 0) return -1;
  // The text 1G gives 0x10. A terminating zero does not stop the loop, so text must really hold
  // text_len characters.
  for (uint32_t i = 0; i < text_len / 2; ++i) {
    uint8_t hi = 0, lo = 0;
    if (char_to_ascii(text[2 * i], &hi) != 0) hi = 0;
    if (char_to_ascii(text[2 * i + 1], &lo) != 0) lo = 0;
    buf[i] = uint8_t(hi << 4 | lo);
  }
  return int(text_len / 2);
}

int bytes_to_hex_str(char *buf, const uint8_t *data, int len) {
  if (buf == nullptr || data == nullptr || len < 1) return -1;
  static const char kDigits[] = "0123456789ABCDEF";
  // buf must not overlap data, since the two digits written per byte would overwrite bytes still
  // to be read.
  for (int i = 0; i < len; ++i) {
    buf[2 * i] = kDigits[data[i] >> 4];
    buf[2 * i + 1] = kDigits[data[i] & 0x0F];
  }
  buf[2 * len] = '\0';
  return 0;
}

void dump_hex(const uint8_t *data, uint32_t len) {
  if (data == nullptr) return;
  SEC_LOG_INFO(3, "mem len %x\n", len);
  for (uint32_t off = 0; off < len; off += 16) {
    // A full row fits in these 80 bytes: at most 9 for offset and colon, 48 for digits, 1 space,
    // 16 characters and the zero make 75.
    char line[16 * 3 + 16 + 16];
    int pos = snprintf(line, sizeof line, "%07x:", off);
    const uint32_t n = len - off < 16 ? len - off : 16;
    for (uint32_t i = 0; i < n; ++i) pos += snprintf(line + pos, sizeof line - size_t(pos), " %02x", data[off + i]);
    line[pos++] = ' ';
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t c = data[off + i];
      line[pos++] = c >= 0x20 && c < 0x7F ? char(c) : '.';
    }
    line[pos] = '\0';
    SEC_LOG_INFO(3, "%s\n", line);
  }
}
