/*
 * Writes mbed TLS numbers as shortest big-endian strings and tests them for primality.
 */
#include "ops/big_number.h"

#include "core/process_random.h"

namespace qv {

bool WriteMinimal(const mbedtls_mpi *v, uint8_t *out, uint32_t *len) {
  // Zero has size 0, so it writes nothing and sets *len to 0.
  const size_t size = mbedtls_mpi_size(v);
  if (out == nullptr || len == nullptr || *len < size) return false;
  if (mbedtls_mpi_write_binary(v, out, size) != 0) return false;
  *len = static_cast<uint32_t>(size);
  return true;
}

bool IsProbablePrime(const mbedtls_mpi *v) {
  return mbedtls_mpi_is_prime_ext(v, 40, ProcessRandom, nullptr) == 0;
}

}  // namespace qv
