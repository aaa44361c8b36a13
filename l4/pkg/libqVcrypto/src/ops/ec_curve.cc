/*
 * Fills an mbed TLS group from a curve index. Eight of the nine curves come from mbed TLS's own
 * tables; brainpoolP224r1 is built from the constants here.
 */
#include "ops/ec_curve.h"

namespace qv::ec {
namespace {

// brainpoolP224r1 (RFC 5639), which mbed TLS does not carry.
constexpr char kBp224P[] = "D7C134AA264366862A18302575D1D787B09F075797DA89F57EC8C0FF";
constexpr char kBp224A[] = "68A5E62CA9CE6C1C299803A6C1530B514E182AD8B0042A59CAD29F43";
constexpr char kBp224B[] = "2580F63CCFE44138870713B1A92369E33E2135D266DBB372386C400B";
constexpr char kBp224Gx[] = "0D9029AD2C7E5CF4340823B2A87DC68C9E4CE3174C1E6EFDEE12C07D";
constexpr char kBp224Gy[] = "58AA56F772C0726F24C6B89E4ECDAC24354B9E99CAA3F6D3761402CD";
constexpr char kBp224N[] = "D7C134AA264366862A18302575D0FB98D116BC4B6DDEBCA3A5A7939F";

// Sets the curve equation, the generator and its order. The generator is given in affine form, so
// its Z must be 1.
bool LoadBrainpool224(mbedtls_ecp_group *grp) {
  if (mbedtls_mpi_read_string(&grp->P, 16, kBp224P) != 0 ||
      mbedtls_mpi_read_string(&grp->A, 16, kBp224A) != 0 ||
      mbedtls_mpi_read_string(&grp->B, 16, kBp224B) != 0 ||
      mbedtls_mpi_read_string(&grp->G.X, 16, kBp224Gx) != 0 ||
      mbedtls_mpi_read_string(&grp->G.Y, 16, kBp224Gy) != 0 ||
      mbedtls_mpi_lset(&grp->G.Z, 1) != 0 || mbedtls_mpi_read_string(&grp->N, 16, kBp224N) != 0) {
    return false;
  }
  // mbed TLS's loader is bypassed, so the bit lengths are set by hand. coordinate_bytes() relies
  // on pbits: 224 gives 28.
  grp->pbits = mbedtls_mpi_bitlen(&grp->P);
  grp->nbits = mbedtls_mpi_bitlen(&grp->N);
  return true;
}

}  // namespace

bool Curve::Load(uint32_t index) {
  // The position is the curve index, and NONE marks the curve built here. The range check below
  // must precede the lookup.
  static constexpr mbedtls_ecp_group_id kIds[kCurveCount] = {
      MBEDTLS_ECP_DP_SECP192R1, MBEDTLS_ECP_DP_SECP224R1, MBEDTLS_ECP_DP_SECP256R1,
      MBEDTLS_ECP_DP_SECP384R1, MBEDTLS_ECP_DP_SECP521R1, MBEDTLS_ECP_DP_NONE,
      MBEDTLS_ECP_DP_BP256R1,   MBEDTLS_ECP_DP_BP384R1,   MBEDTLS_ECP_DP_BP512R1};
  if (index >= kCurveCount) return false;
  if (kIds[index] == MBEDTLS_ECP_DP_NONE) return LoadBrainpool224(&grp_);
  return mbedtls_ecp_group_load(&grp_, kIds[index]) == 0;
}

}  // namespace qv::ec
