// Crossing between the library's big integers and mbed TLS numbers, as
// big-endian byte strings, and an owning mbed TLS number.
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
};

// 0 or an mbed TLS / PS_MEM_FAIL error. Signs are not carried: the values
// here are all non-negative.
int PstmToMpi(const pstm_int *src, mbedtls_mpi *dst);
// Replaces dst (which must be initialised or zero-filled) by src.
int MpiToPstm(const mbedtls_mpi *src, pstm_int *dst, psPool_t *pool);

}  // namespace qv

#endif
