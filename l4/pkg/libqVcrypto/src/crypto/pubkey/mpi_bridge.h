// The library's one bridge to mbed TLS numbers: an owning mbed TLS number,
// and the crossings to and from the big integers and the callers'
// big-endian byte strings.
#ifndef QV_CRYPTO_PUBKEY_MPI_BRIDGE_H
#define QV_CRYPTO_PUBKEY_MPI_BRIDGE_H

#include <mbedtls/bignum.h>

#include "ps_pubkey.h"

namespace qv {

// An mbed TLS number freed (and wiped) on every path.
struct Mpi {
  mbedtls_mpi v;
  Mpi() { mbedtls_mpi_init(&v); }
  ~Mpi() { mbedtls_mpi_free(&v); }
  Mpi(const Mpi &) = delete;
  Mpi &operator=(const Mpi &) = delete;
  mbedtls_mpi *operator&() { return &v; }
  const mbedtls_mpi *operator&() const { return &v; }
  mbedtls_mpi *get() { return &v; }
  const mbedtls_mpi *get() const { return &v; }
  // False for a null pointer with a non-zero length, or no memory.
  bool Read(const uint8_t *p, uint32_t len) {
    return (p != nullptr || len == 0) && mbedtls_mpi_read_binary(&v, p, len) == 0;
  }
};

// 0 or an mbed TLS / PS_MEM_FAIL error. Signs are not carried: the values
// here are all non-negative.
int PstmToMpi(const pstm_int *src, mbedtls_mpi *dst);
// Replaces dst (which must be initialised or zero-filled) by src.
int MpiToPstm(const mbedtls_mpi *src, pstm_int *dst, psPool_t *pool);

// Writes v in its minimal big-endian length when *len (the capacity)
// allows, and sets *len; false otherwise.
bool WriteMinimal(const mbedtls_mpi *v, uint8_t *out, uint32_t *len);

// The probabilistic primality test of the key generators and the glue (40
// Miller-Rabin rounds over the process-wide generator: error at most 2^-80
// whatever the size): 0 when prime, else the mbed TLS code.
int ProbablePrimeTest(const mbedtls_mpi *v);
inline bool IsProbablePrime(const mbedtls_mpi *v) { return ProbablePrimeTest(v) == 0; }

}  // namespace qv

#endif
