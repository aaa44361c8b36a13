// The MatrixSSL-style big integer: storage and conversion to and from
// big-endian bytes. Arithmetic runs on mbed TLS numbers (mpi_bridge.h).
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "core/secure_wipe.h"
#include "ps_pubkey.h"

namespace {

// Stores a number as 32-bit digits, least significant first, with used counting the digits up to
// the highest non-zero one and alloc the capacity. Zero has used == 0. A number is initialised,
// read into and finally cleared, and DigitsFor limits each byte length before Grow allocates.
static_assert(PSTM_MAX_DIGITS <= INT_MAX / 32, "pstm_count_bits must fit an int");

// Digits for len big-endian bytes, or -1 past PSTM_MAX_DIGITS (counted in 64
// bits, so that no length can overflow the count).
int DigitsFor(uint64_t len) {
  // Rounds up to whole digits: 5 bytes give (5 + 3) / 4 = 2.
  const uint64_t digits = (len + sizeof(pstm_digit) - 1) / sizeof(pstm_digit);
  return digits > uint64_t{PSTM_MAX_DIGITS} ? -1 : static_cast<int>(digits);
}

// Never shrinks, and leaves the number unchanged when memory runs out. Old digits are wiped before
// they are freed.
int Grow(pstm_int *a, int digits) {
  if (digits <= a->alloc) return PSTM_OKAY;
  auto *dp = static_cast<pstm_digit *>(calloc(static_cast<size_t>(digits), sizeof(pstm_digit)));
  if (dp == nullptr) return PSTM_MEM;
  if (a->dp != nullptr) {
    memcpy(dp, a->dp, static_cast<size_t>(a->used) * sizeof(pstm_digit));
    qv::SecureWipe(a->dp, static_cast<size_t>(a->alloc) * sizeof(pstm_digit));
    free(a->dp);
  }
  a->dp = dp;
  a->alloc = digits;
  return PSTM_OKAY;
}

}  // namespace

extern "C" int pstm_init(psPool_t *pool, pstm_int *a) {
  if (a == nullptr) return PS_ARG_FAIL;
  *a = pstm_int{0, 0, PSTM_ZPOS, nullptr, pool};
  return Grow(a, 1);
}

extern "C" int pstm_init_for_read_unsigned_bin(psPool_t *pool, pstm_int *a, uint32_t len) {
  if (a == nullptr) return PS_ARG_FAIL;
  *a = pstm_int{0, 0, PSTM_ZPOS, nullptr, pool};
  const int digits = DigitsFor(uint64_t{len} + 1);  // len / 4 + 1
  if (digits < 0) return PS_LIMIT_FAIL;
  return Grow(a, digits);
}

extern "C" int pstm_read_unsigned_bin(pstm_int *a, const unsigned char *b, int len) {
  if (a == nullptr || len < 0 || (b == nullptr && len > 0)) return PS_ARG_FAIL;
  const int digits = DigitsFor(static_cast<uint64_t>(len));
  if (digits < 0) return PS_LIMIT_FAIL;
  if (int rc = Grow(a, digits > 0 ? digits : 1); rc != PSTM_OKAY) return rc;
  // The loop below ORs bytes in, so digits left from an earlier value must be zeroed.
  memset(a->dp, 0, static_cast<size_t>(a->alloc) * sizeof(pstm_digit));
  for (int i = 0; i < len; ++i) {
    int pos = len - 1 - i;  // byte position counted from the least significant end
    // With len 5, b[0] has pos 4 and lands in the low byte of dp[1], while b[4] has pos 0 and
    // lands in dp[0].
    a->dp[pos / 4] |= static_cast<pstm_digit>(b[i]) << (8 * (pos % 4));
  }
  a->used = digits;
  while (a->used > 0 && a->dp[a->used - 1] == 0) --a->used;
  a->sign = PSTM_ZPOS;
  return PSTM_OKAY;
}

extern "C" int pstm_count_bits(const pstm_int *a) {
  if (a == nullptr || a->used == 0) return 0;
  pstm_digit top = a->dp[a->used - 1];
  // Relies on the top used digit being non-zero. With 129 digits and a top digit of 1 the result
  // is 128 * 32 + 1 = 4097.
  int bits = (a->used - 1) * 32;
  while (top != 0) {
    ++bits;
    top >>= 1;
  }
  return bits;
}

extern "C" int pstm_unsigned_bin_size(const pstm_int *a) { return (pstm_count_bits(a) + 7) / 8; }

// Writes exactly pstm_unsigned_bin_size(a) bytes without padding, so b needs that much room; zero
// writes nothing.
extern "C" int pstm_to_unsigned_bin(psPool_t *, const pstm_int *a, unsigned char *b) {
  if (a == nullptr || b == nullptr) return PS_ARG_FAIL;
  int n = pstm_unsigned_bin_size(a);
  for (int i = 0; i < n; ++i) {
    int pos = n - 1 - i;
    b[i] = static_cast<unsigned char>(a->dp[pos / 4] >> (8 * (pos % 4)));
  }
  return PSTM_OKAY;
}

// The number can be cleared again or read into afterwards, since Grow allocates anew when alloc is
// 0.
extern "C" void pstm_clear(pstm_int *a) {
  if (a == nullptr) return;
  if (a->dp != nullptr) {
    qv::SecureWipe(a->dp, static_cast<size_t>(a->alloc) * sizeof(pstm_digit));
    free(a->dp);
  }
  a->dp = nullptr;
  a->used = a->alloc = 0;
  a->sign = PSTM_ZPOS;
}
