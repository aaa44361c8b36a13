// DSA domain parameters: FIPS 186-4 A.1.1.2 (probable primes p and q from a
// hash) and A.2.1 (unverifiable generator g).
#include <mbedtls/md.h>
#include <string.h>

#include <vector>

#include "crypto/pubkey/dsa_priv.h"
#include "crypto/pubkey/mpi_bridge.h"
#include "crypto/pubkey/rsa_key_bridge.h"
#include "ps_platform.h"

namespace {

// Miller-Rabin rounds for the sizes FIPS 186-4 table C.1 names (at most
// 2^-100 error for p and q of any allowed size).
constexpr int kPrimeRounds = 64;

// The smallest digest with at least N output bits, so that one hash fills all of q. N = 256 takes
// SHA-256, N = 264 takes SHA-384.
mbedtls_md_type_t DigestForN(uint32_t n) {
  if (n <= 160) return MBEDTLS_MD_SHA1;
  if (n <= 224) return MBEDTLS_MD_SHA224;
  if (n <= 256) return MBEDTLS_MD_SHA256;
  if (n <= 384) return MBEDTLS_MD_SHA384;
  return MBEDTLS_MD_SHA512;
}

// What stays the same from one seed to the next. L and N are the bit lengths of p and q.
struct Search {
  const mbedtls_md_info_t *md;
  size_t outlen;  // bytes
  uint32_t L, N;
  mbedtls_ctr_drbg_context *rng;
};

// Hashes value as exactly N / 8 big-endian bytes, leading zeros included. A value that does not
// fit makes the write fail, which is why TrySeed reduces its sums mod 2^N first.
int HashNumber(const Search &s, const mbedtls_mpi *value, mbedtls_mpi *out) {
  std::vector<unsigned char> in(s.N / 8), digest(s.outlen);
  int rc = mbedtls_mpi_write_binary(value, in.data(), in.size());
  if (rc == 0) rc = mbedtls_md(s.md, in.data(), in.size(), digest.data());
  if (rc == 0) rc = mbedtls_mpi_read_binary(out, digest.data(), digest.size());
  return rc;
}

// One seed: q, then up to 4L candidates for p. *found reports success.
int TrySeed(const Search &s, mbedtls_mpi *p, mbedtls_mpi *q, bool *found) {
  *found = false;
  qv::Mpi seed, u, t, w, x, c, twoq, vj, top;
  // In bits, and equal to N.
  const size_t seedlen = s.N;
  std::vector<unsigned char> seed_bytes(s.N / 8);
  if (psGetPrngData(s.rng, seed_bytes.data(), static_cast<uint32_t>(seed_bytes.size())) != 0)
    return PS_FAILURE;
  int rc = mbedtls_mpi_read_binary(&seed, seed_bytes.data(), seed_bytes.size());
  // q = 2^(N-1) + (Hash(seed) mod 2^(N-1)), odd.
  if (rc == 0) rc = HashNumber(s, &seed, &u);
  if (rc == 0) rc = mbedtls_mpi_lset(&top, 1);
  if (rc == 0) rc = mbedtls_mpi_shift_l(&top, s.N - 1);
  if (rc == 0) rc = mbedtls_mpi_mod_mpi(&u, &u, &top);
  // Adding 2^(N-1) sets the top bit, so q has exactly N bits. The step to an odd number below
  // cannot carry out of them, since the largest even value is 2^N - 2.
  if (rc == 0) rc = mbedtls_mpi_add_mpi(q, &top, &u);
  if (rc == 0 && mbedtls_mpi_get_bit(q, 0) == 0) rc = mbedtls_mpi_add_int(q, q, 1);
  if (rc != 0) return PS_FAILURE;
  rc = mbedtls_mpi_is_prime_ext(q, kPrimeRounds, qv::LibraryRng, s.rng);
  // A composite q is not an error: *found is still false and the caller tries a new seed.
  if (rc == MBEDTLS_ERR_MPI_NOT_ACCEPTABLE) return PS_SUCCESS;
  if (rc != 0) return PS_FAILURE;

  const size_t outbits = s.outlen * 8;
  // n + 1 digests cover L bits. L = 2048 with SHA-256 gives 2303 / 256 - 1 = 7, so eight blocks; L
  // = 1024 with SHA-1 gives 6, so seven blocks of 1120 bits, cut to size below.
  const size_t n = (s.L + outbits - 1) / outbits - 1;
  // 2^seedlen for the seed arithmetic, 2^(L-1) for W and X.
  qv::Mpi seed_mod, lmod;
  if (mbedtls_mpi_lset(&seed_mod, 1) != 0 || mbedtls_mpi_shift_l(&seed_mod, seedlen) != 0 ||
      mbedtls_mpi_lset(&lmod, 1) != 0 || mbedtls_mpi_shift_l(&lmod, s.L - 1) != 0 ||
      mbedtls_mpi_add_mpi(&twoq, q, q) != 0)
    return PS_FAILURE;
  // Offset 0 is the seed itself, which was already hashed for q.
  size_t offset = 1;
  // The offset moves past the blocks just used, so with n = 7 the candidates hash seed + 1 to 8,
  // then seed + 9 to 16. A continue still advances it.
  for (uint32_t counter = 0; counter < 4 * s.L; ++counter, offset += n + 1) {
    if (mbedtls_mpi_lset(&w, 0) != 0) return PS_FAILURE;
    // W is the sum of the digests, block j shifted up by j * outbits, so block 0 holds the lowest
    // bits.
    for (size_t j = 0; j <= n; ++j) {
      if (mbedtls_mpi_add_int(&t, &seed, static_cast<mbedtls_mpi_sint>(offset + j)) != 0 ||
          mbedtls_mpi_mod_mpi(&t, &t, &seed_mod) != 0 || HashNumber(s, &t, &vj) != 0 ||
          mbedtls_mpi_shift_l(&vj, j * outbits) != 0 || mbedtls_mpi_add_mpi(&w, &w, &vj) != 0)
        return PS_FAILURE;
    }
    // X has its top bit set, and taking away (X mod 2q) - 1 makes p = 1 mod 2q, so p is odd and q
    // divides p - 1. With q = 11 and X = 150: 150 mod 22 = 18, c = 17, p = 133 = 6 * 22 + 1.
    if (mbedtls_mpi_mod_mpi(&w, &w, &lmod) != 0 || mbedtls_mpi_add_mpi(&x, &w, &lmod) != 0 ||
        mbedtls_mpi_mod_mpi(&c, &x, &twoq) != 0 || mbedtls_mpi_sub_int(&c, &c, 1) != 0 ||
        mbedtls_mpi_sub_mpi(p, &x, &c) != 0)
      return PS_FAILURE;
    // The subtraction can take p below 2^(L-1), which would be shorter than L bits.
    if (mbedtls_mpi_cmp_mpi(p, &lmod) < 0) continue;
    rc = mbedtls_mpi_is_prime_ext(p, kPrimeRounds, qv::LibraryRng, s.rng);
    if (rc == 0) {
      *found = true;
      return PS_SUCCESS;
    }
    if (rc != MBEDTLS_ERR_MPI_NOT_ACCEPTABLE) return PS_FAILURE;
  }
  // Running out of candidates also ends with *found false, so the search goes on with another
  // seed.
  return PS_SUCCESS;
}

// g = h^((p-1)/q) mod p. Its order divides the prime q, so any result other than 1 has order q.
// With p = 23, q = 11 and h = 5, e is 2 and g is 25 mod 23 = 2.
int Generator(const mbedtls_mpi *p, const mbedtls_mpi *q, mbedtls_ctr_drbg_context *rng,
              mbedtls_mpi *g) {
  qv::Mpi e, pm1, h, rem;
  if (mbedtls_mpi_sub_int(&pm1, p, 1) != 0 || mbedtls_mpi_div_mpi(&e, &rem, &pm1, q) != 0)
    return PS_FAILURE;
  const size_t bits = mbedtls_mpi_bitlen(p);
  do {
    do {
      // Accepted draws are 3 to p - 1; the subtraction after the loop turns them into h from 2 to
      // p - 2.
      if (qv::DsaRandomBits(rng, bits, &h) != 0) return PS_FAILURE;
    } while (mbedtls_mpi_cmp_int(&h, 2) <= 0 || mbedtls_mpi_cmp_mpi(&h, p) >= 0);
    if (mbedtls_mpi_sub_int(&h, &h, 1) != 0 || mbedtls_mpi_exp_mod(g, &h, &e, p, nullptr) != 0)
      return PS_FAILURE;
  } while (mbedtls_mpi_cmp_int(g, 1) == 0);
  return PS_SUCCESS;
}

}  // namespace

extern "C" int psDsaParamsGen(psPool_t *pool, psDsaParams_t *params, uint32_t L, uint32_t N,
                              mbedtls_ctr_drbg_context *rng) {
  // Sizes the search cannot serve (an N that is not whole bytes, p not
  // larger than q, p past the working buffer) are refused like a large N.
  if (params == nullptr || N > 512 || N < 16 || N % 8 != 0 || L <= N ||
      L > 8 * qv::kDsaMaxIntegerBytes)
    return PS_ARG_FAIL;
  Search s{mbedtls_md_info_from_type(DigestForN(N)), 0, L, N, rng};
  if (s.md == nullptr) return PS_FAILURE;
  s.outlen = mbedtls_md_get_size(s.md);
  qv::Mpi p, q, g;
  bool found = false;
  // Ends with a pair of primes or with an error from TrySeed; there is no limit on the number of
  // seeds.
  while (!found) {
    if (TrySeed(s, &p, &q, &found) != PS_SUCCESS) return PS_FAILURE;
  }
  if (Generator(&p, &q, rng, &g) != PS_SUCCESS) return PS_FAILURE;
  // Built in a local record, so a failure leaves *params untouched. The zeroing lets the clean-up
  // clear numbers that were not converted yet.
  psDsaParams_t out;
  memset(&out, 0, sizeof(out));
  out.pool = pool;
  if (qv::MpiToPstm(&p, &out.p, pool) != 0 || qv::MpiToPstm(&q, &out.q, pool) != 0 ||
      qv::MpiToPstm(&g, &out.g, pool) != 0) {
    pstm_clear(&out.p);
    pstm_clear(&out.q);
    pstm_clear(&out.g);
    return PS_FAILURE;
  }
  *params = out;
  return PS_SUCCESS;
}
