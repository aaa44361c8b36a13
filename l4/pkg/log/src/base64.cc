/*
 * Turns bytes into padded base64 in one pass over the input; the caller provides an output buffer
 * that is large enough.
 */
#include "base64.h"

size_t log_base64_encode(unsigned char const *in, size_t n, char *out) {
  static char const kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t o = 0;
  for (size_t i = 0; i < n; i += 3) {
    unsigned b0 = in[i];
    unsigned b1 = i + 1 < n ? in[i + 1] : 0;
    unsigned b2 = i + 2 < n ? in[i + 2] : 0;
    // The single byte 77 gives indexes 19 and 16, then two pads: "TQ==".
    out[o++] = kAlphabet[b0 >> 2];
    out[o++] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    out[o++] = i + 1 < n ? kAlphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
    out[o++] = i + 2 < n ? kAlphabet[b2 & 63] : '=';
  }
  return o;
}
