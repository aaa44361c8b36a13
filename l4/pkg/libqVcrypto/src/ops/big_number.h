// mbed TLS big numbers for the one-call asymmetric functions: owned numbers
// that are cleared on every path, and reading and writing the callers'
// big-endian byte strings.
#ifndef QV_CRYPTO_BIG_NUMBER_H
#define QV_CRYPTO_BIG_NUMBER_H

#include <mbedtls/bignum.h>
#include <stdint.h>

namespace qv {

class BigNumber {
 public:
  BigNumber() { mbedtls_mpi_init(&v_); }
  ~BigNumber() { mbedtls_mpi_free(&v_); }  // zeroises
  BigNumber(const BigNumber &) = delete;
  BigNumber &operator=(const BigNumber &) = delete;
  mbedtls_mpi *get() { return &v_; }
  const mbedtls_mpi *get() const { return &v_; }
  // False for a null pointer with a non-zero length or no memory.
  bool Read(const uint8_t *p, uint32_t len) {
    return (p != nullptr || len == 0) && mbedtls_mpi_read_binary(&v_, p, len) == 0;
  }

 private:
  mbedtls_mpi v_;
};

// Writes v in its minimal big-endian length when *len (the capacity) allows;
// sets *len. False otherwise.
bool WriteMinimal(const mbedtls_mpi *v, uint8_t *out, uint32_t *len);

// The probabilistic primality test of the key generators.
bool IsProbablePrime(const mbedtls_mpi *v);

}  // namespace qv

#endif
