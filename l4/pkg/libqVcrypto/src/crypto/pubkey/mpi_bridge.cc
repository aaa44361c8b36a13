// Big-endian byte strings between the two big-integer forms.
#include "crypto/pubkey/mpi_bridge.h"

#include <vector>

#include "core/process_random.h"
#include "core/secure_wipe.h"

namespace qv {

// Converts numbers by writing them as big-endian bytes into a temporary buffer and reading them
// back in the other form. The buffers are wiped because the values may be private scalars.
int PstmToMpi(const pstm_int *src, mbedtls_mpi *dst) {
  int n = pstm_unsigned_bin_size(src);
  // The extra byte keeps the buffer non-empty when the value is zero.
  std::vector<unsigned char> buf(static_cast<size_t>(n) + 1);
  if (n > 0) pstm_to_unsigned_bin(nullptr, src, buf.data());
  int rc = mbedtls_mpi_read_binary(dst, buf.data(), static_cast<size_t>(n));
  SecureWipe(buf.data(), buf.size());
  return rc;
}

int MpiToPstm(const mbedtls_mpi *src, pstm_int *dst, psPool_t *pool) {
  size_t n = mbedtls_mpi_size(src);
  std::vector<unsigned char> buf(n + 1);
  int rc = mbedtls_mpi_write_binary(src, buf.data(), n);
  if (rc == 0) {
    // Initialising overwrites the digit pointer, so a number that already has storage skips it;
    // otherwise the old digits would leak.
    if (dst->dp == nullptr) rc = pstm_init_for_read_unsigned_bin(pool, dst, static_cast<uint32_t>(n));
    if (rc == 0) rc = pstm_read_unsigned_bin(dst, buf.data(), static_cast<int>(n));
  }
  SecureWipe(buf.data(), buf.size());
  return rc;
}

bool WriteMinimal(const mbedtls_mpi *v, uint8_t *out, uint32_t *len) {
  const size_t size = mbedtls_mpi_size(v);
  if (out == nullptr || len == nullptr || *len < size) return false;
  if (mbedtls_mpi_write_binary(v, out, size) != 0) return false;
  *len = static_cast<uint32_t>(size);
  return true;
}

int ProbablePrimeTest(const mbedtls_mpi *v) {
  return mbedtls_mpi_is_prime_ext(v, 40, ProcessRandom, nullptr);
}

}  // namespace qv
