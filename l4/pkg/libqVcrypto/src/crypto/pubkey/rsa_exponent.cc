#include "crypto/pubkey/rsa_exponent.h"

#include <openssl/bn.h>

#include <string.h>

#include <memory>
#include <utility>
#include <vector>

#include "core/secure_wipe.h"
#include "crypto/pubkey/variable_time_inverse.h"

namespace qv::rsa {
namespace {

struct BnFree {
  void operator()(BIGNUM *b) const { BN_clear_free(b); }
};
struct CtxFree {
  void operator()(BN_CTX *c) const { BN_CTX_free(c); }
};
struct MontFree {
  void operator()(BN_MONT_CTX *m) const { BN_MONT_CTX_free(m); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, CtxFree>;
using Mont = std::unique_ptr<BN_MONT_CTX, MontFree>;

Bn NewBn() { return Bn(BN_new()); }

// A copy of an mbed TLS number (non-negative); secret numbers are marked for
// libcrypto's constant-time paths. Null on failure.
Bn FromMpi(const mbedtls_mpi *v, bool secret) {
  if (v == nullptr || mbedtls_mpi_cmp_int(v, 0) < 0) return nullptr;
  std::vector<unsigned char> buf(mbedtls_mpi_size(v));
  Bn out;
  if (mbedtls_mpi_write_binary(v, buf.data(), buf.size()) == 0) {
    out.reset(BN_bin2bn(buf.data(), static_cast<int>(buf.size()), nullptr));
  }
  SecureWipe(buf.data(), buf.size());
  if (out != nullptr && secret) BN_set_flags(out.get(), BN_FLG_CONSTTIME);
  return out;
}

// The input as a number below n, or null.
Bn ReadInput(const uint8_t *in, size_t inlen, const BIGNUM *n) {
  Bn x(BN_bin2bn(in, static_cast<int>(inlen), nullptr));
  if (x == nullptr || BN_ucmp(x.get(), n) >= 0) return nullptr;
  return x;
}

// An RSA modulus: odd, above 1, k bytes long.
bool UsableModulus(const BIGNUM *n, size_t k) {
  return n != nullptr && BN_is_odd(n) && !BN_is_one(n) &&
         static_cast<size_t>(BN_num_bytes(n)) == k;
}

bool Positive(const BIGNUM *v) { return v != nullptr && !BN_is_zero(v) && !BN_is_negative(v); }

bool Write(const BIGNUM *y, uint8_t *out, size_t k) {
  return BN_bn2binpad(y, out, static_cast<int>(k)) == static_cast<int>(k);
}

Mont MontOf(const BIGNUM *m, BN_CTX *ctx) {
  Mont mont(BN_MONT_CTX_new());
  if (mont == nullptr || BN_MONT_CTX_set(mont.get(), m, ctx) != 1) return nullptr;
  return mont;
}

// x reduced mod m into out (constant-time).
bool Reduce(BIGNUM *out, const BIGNUM *x, const BIGNUM *m, BN_CTX *ctx) {
  BN_set_flags(out, BN_FLG_CONSTTIME);
  return BN_nnmod(out, x, m, ctx) == 1;
}

// The Montgomery context of the last public modulus this thread used:
// verifying one signer's signatures again and again (the TA images of one
// key) skips its set-up, which costs a third of a 2048-bit verification,
// and signing with one key skips it for N. Only public moduli go here (the
// primes' contexts are made and freed in each private operation). The
// modulus is kept as a number and as the caller's bytes, so that a caller
// holding bytes is matched without converting them.
class PublicMontCache {
 public:
  BN_MONT_CTX *Get(const BIGNUM *n, BN_CTX *ctx) {
    if (mont_ != nullptr && BN_cmp(n, modulus_.get()) == 0) return mont_.get();
    Bn copy(BN_dup(n));
    std::vector<uint8_t> bytes(static_cast<size_t>(BN_num_bytes(n)));
    if (copy == nullptr || BN_bn2bin(n, bytes.data()) != static_cast<int>(bytes.size()))
      return nullptr;
    return Keep(std::move(copy), std::move(bytes), ctx);
  }

  // The modulus of len big-endian bytes as a number, with its context;
  // null when it cannot be read or is not an RSA modulus of len bytes.
  const BIGNUM *ForBytes(const uint8_t *n, size_t len, BN_CTX *ctx, BN_MONT_CTX **mont) {
    if (mont_ == nullptr || len != bytes_.size() || memcmp(n, bytes_.data(), len) != 0) {
      Bn number(BN_bin2bn(n, static_cast<int>(len), nullptr));
      if (number == nullptr || !UsableModulus(number.get(), len) ||
          Keep(std::move(number), std::vector<uint8_t>(n, n + len), ctx) == nullptr)
        return nullptr;
    }
    *mont = mont_.get();
    return modulus_.get();
  }

 private:
  BN_MONT_CTX *Keep(Bn n, std::vector<uint8_t> bytes, BN_CTX *ctx) {
    mont_ = MontOf(n.get(), ctx);
    modulus_ = mont_ != nullptr ? std::move(n) : nullptr;
    bytes_ = mont_ != nullptr ? std::move(bytes) : std::vector<uint8_t>();
    return mont_.get();
  }

  Bn modulus_;                  // the modulus mont_ was made for
  std::vector<uint8_t> bytes_;  // the same, big-endian without leading zeros
  Mont mont_;
};

thread_local PublicMontCache t_public_mont;

// out = x^e mod n for a public e. The exponent is public, so this takes the
// plain Montgomery code (the constant-time one costs several times more on
// a 17-bit e); a copy (BN_dup) does not carry x's constant-time mark, which
// would force it.
bool RaiseToPublicExponent(BIGNUM *out, const BIGNUM *x, const BIGNUM *e, const BIGNUM *n,
                           BN_MONT_CTX *mont_n, BN_CTX *ctx) {
  Bn plain(BN_dup(x));
  return plain != nullptr && mont_n != nullptr &&
         BN_mod_exp_mont(out, plain.get(), e, n, ctx, mont_n) == 1;
}

// Draws of k random bytes from the operation's generator. A failed draw
// ends the blinding at once: a failing generator is not asked again.
struct Draws {
  RandomFn rng;
  void *rng_ctx;
  std::vector<unsigned char> bytes;
  bool failed = false;

  ~Draws() { SecureWipe(bytes.data(), bytes.size()); }

  // A random number 2..m-1 into out (marked secret); false when the draw
  // fails or gives 0 or 1.
  bool Below(BIGNUM *out, const BIGNUM *m, BN_CTX *ctx) {
    if (rng(rng_ctx, bytes.data(), bytes.size()) != 0) {
      failed = true;
      return false;
    }
    BN_set_flags(out, BN_FLG_CONSTTIME);
    return BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), out) != nullptr &&
           BN_nnmod(out, out, m, ctx) == 1 && !BN_is_zero(out) && !BN_is_one(out);
  }
};

// r^-1 mod n for a secret r, by inverting r * t for a second secret random
// t and multiplying by t again. r * t is uniform and tells nothing of r, and
// n is public, so the inverse may take the variable-time algorithm, which
// costs a fraction of the constant-time inverses (two, of half the size,
// were nearly as costly as the signature's exponentiations).
bool BlindedInverse(BIGNUM *r_inv, const BIGNUM *r, const BIGNUM *n, Draws &draws,
                    BN_CTX *ctx) {
  Bn t = NewBn(), rt = NewBn(), rt_inv = NewBn();
  if (t == nullptr || rt == nullptr || rt_inv == nullptr || !draws.Below(t.get(), n, ctx) ||
      BN_mod_mul(rt.get(), r, t.get(), n, ctx) != 1)
    return false;
  // The product goes in without the constant-time mark, as the value an
  // observer may see.
  Bn plain(BN_dup(rt.get()));
  return plain != nullptr && VariableTimeInverse(rt_inv.get(), plain.get(), n, ctx) &&
         BN_mod_mul(r_inv, rt_inv.get(), t.get(), n, ctx) == 1;
}

// A blinding factor r (random below n, from rng): r^e mod n, which goes into
// the input, and r^-1 mod n, which takes r out of the result.
bool DrawBlinding(const BIGNUM *n, const BIGNUM *e, BN_MONT_CTX *mont_n, RandomFn rng,
                  void *rng_ctx, size_t k, BN_CTX *ctx, BIGNUM *r_e, BIGNUM *r_inv) {
  Draws draws{rng, rng_ctx, std::vector<unsigned char>(k)};
  Bn r = NewBn();
  bool ok = false;
  // A draw that is 0, 1 or shares a factor with n is all but impossible;
  // a few tries bound a broken generator.
  BN_set_flags(r_inv, BN_FLG_CONSTTIME);
  for (int attempt = 0; attempt < 8 && !ok && !draws.failed && r != nullptr; ++attempt)
    ok = draws.Below(r.get(), n, ctx) && BlindedInverse(r_inv, r.get(), n, draws, ctx);
  return ok && RaiseToPublicExponent(r_e, r.get(), e, n, mont_n, ctx);
}

// The result raised to e must give the input back. y is the output, public
// once the check passes, so the check takes the plain code.
bool ResultChecks(const BIGNUM *y, const BIGNUM *x, const BIGNUM *e, const BIGNUM *n,
                  BN_MONT_CTX *mont_n, BN_CTX *ctx) {
  Bn check = NewBn();
  return check != nullptr && RaiseToPublicExponent(check.get(), y, e, n, mont_n, ctx) &&
         BN_cmp(check.get(), x) == 0;
}

// x^d mod m for secret d and m; constant-time.
bool SecretExp(BIGNUM *out, const BIGNUM *x, const BIGNUM *d, const BIGNUM *m, BN_CTX *ctx) {
  Mont mont = MontOf(m, ctx);
  Bn reduced = NewBn();
  return mont != nullptr && reduced != nullptr && Reduce(reduced.get(), x, m, ctx) &&
         BN_mod_exp_mont_consttime(out, reduced.get(), d, m, ctx, mont.get()) == 1;
}

// m1 = x^dp mod p and m2 = x^dq mod q, side by side where libcrypto can
// (primes of one size); constant-time.
bool CrtExps(BIGNUM *m1, BIGNUM *m2, const BIGNUM *x, const BIGNUM *p, const BIGNUM *dp,
             const BIGNUM *q, const BIGNUM *dq, BN_CTX *ctx) {
  Mont mont_p = MontOf(p, ctx), mont_q = MontOf(q, ctx);
  Bn xp = NewBn(), xq = NewBn();
  return mont_p != nullptr && mont_q != nullptr && xp != nullptr && xq != nullptr &&
         Reduce(xp.get(), x, p, ctx) && Reduce(xq.get(), x, q, ctx) &&
         BN_mod_exp_mont_consttime_x2(m1, xp.get(), dp, p, mont_p.get(), m2, xq.get(), dq, q,
                                      mont_q.get(), ctx) == 1;
}

}  // namespace

int PublicExp(const uint8_t *n_bytes, size_t nlen, const uint8_t *e_bytes, size_t elen,
              const uint8_t *in, size_t inlen, uint8_t *out, size_t k) {
  // Only public values pass through here, so the thread keeps one context
  // for their temporaries instead of making and freeing one per call.
  thread_local BnCtx t_ctx(BN_CTX_new());
  BN_CTX *const ctx = t_ctx.get();
  if (ctx == nullptr || n_bytes == nullptr || e_bytes == nullptr || nlen != k) return -1;
  BN_MONT_CTX *mont = nullptr;
  const BIGNUM *n = t_public_mont.ForBytes(n_bytes, nlen, ctx, &mont);
  if (n == nullptr) return -1;
  BN_CTX_start(ctx);
  BIGNUM *e = BN_CTX_get(ctx), *x = BN_CTX_get(ctx), *y = BN_CTX_get(ctx);
  const bool ok = y != nullptr && BN_bin2bn(e_bytes, static_cast<int>(elen), e) != nullptr &&
                  Positive(e) && BN_bin2bn(in, static_cast<int>(inlen), x) != nullptr &&
                  BN_ucmp(x, n) < 0 && BN_mod_exp_mont(y, x, e, n, ctx, mont) == 1 &&
                  Write(y, out, k);
  BN_CTX_end(ctx);
  return ok ? 0 : -1;
}

int PrivateExpCrt(const CrtKey &key, RandomFn rng, void *rng_ctx, const uint8_t *in,
                  size_t inlen, uint8_t *out, size_t k) {
  BnCtx ctx(BN_CTX_new());
  Bn n = FromMpi(key.n, false), e = FromMpi(key.e, false);
  Bn p = FromMpi(key.p, true), q = FromMpi(key.q, true), dp = FromMpi(key.dp, true),
     dq = FromMpi(key.dq, true), qp = FromMpi(key.qp, true);
  if (ctx == nullptr || rng == nullptr || !UsableModulus(n.get(), k) || !Positive(e.get()) ||
      !Positive(p.get()) || !Positive(q.get()) || !BN_is_odd(p.get()) || !BN_is_odd(q.get()) ||
      !Positive(dp.get()) || !Positive(dq.get()) || !Positive(qp.get()))
    return -1;
  Bn x = ReadInput(in, inlen, n.get());
  BN_MONT_CTX *const mont_n = t_public_mont.Get(n.get(), ctx.get());
  Bn r_e = NewBn(), r_inv = NewBn(), r_inv_p = NewBn(), r_inv_q = NewBn(), blinded = NewBn(),
     m1 = NewBn(), m2 = NewBn(), h = NewBn(), y = NewBn();
  if (x == nullptr || mont_n == nullptr || y == nullptr || h == nullptr || m2 == nullptr ||
      m1 == nullptr || blinded == nullptr || r_inv == nullptr || r_inv_p == nullptr ||
      r_inv_q == nullptr || r_e == nullptr)
    return -1;
  for (BIGNUM *secret : {r_inv_p.get(), r_inv_q.get(), blinded.get(), m1.get(), m2.get(),
                         h.get(), y.get()})
    BN_set_flags(secret, BN_FLG_CONSTTIME);
  // blinded = x * r^e: the exponentiations see a value unrelated to x and
  // give y * r in each half, from which r^-1 takes r away again.
  const bool ok =
      DrawBlinding(n.get(), e.get(), mont_n, rng, rng_ctx, k, ctx.get(), r_e.get(),
                   r_inv.get()) &&
      Reduce(r_inv_p.get(), r_inv.get(), p.get(), ctx.get()) &&
      Reduce(r_inv_q.get(), r_inv.get(), q.get(), ctx.get()) &&
      BN_mod_mul(blinded.get(), x.get(), r_e.get(), n.get(), ctx.get()) == 1 &&
      CrtExps(m1.get(), m2.get(), blinded.get(), p.get(), dp.get(), q.get(), dq.get(),
              ctx.get()) &&
      BN_mod_mul(m1.get(), m1.get(), r_inv_p.get(), p.get(), ctx.get()) == 1 &&
      BN_mod_mul(m2.get(), m2.get(), r_inv_q.get(), q.get(), ctx.get()) == 1 &&
      // h = qp * (m1 - m2) mod p; y = m2 + h * q.
      BN_mod_sub(h.get(), m1.get(), m2.get(), p.get(), ctx.get()) == 1 &&
      BN_mod_mul(h.get(), h.get(), qp.get(), p.get(), ctx.get()) == 1 &&
      BN_mul(y.get(), h.get(), q.get(), ctx.get()) == 1 &&
      BN_add(y.get(), y.get(), m2.get()) == 1 &&
      ResultChecks(y.get(), x.get(), e.get(), n.get(), mont_n, ctx.get());
  return ok && Write(y.get(), out, k) ? 0 : -1;
}

int PrivateExpD(const mbedtls_mpi *n_in, const mbedtls_mpi *e_in, const mbedtls_mpi *d_in,
                RandomFn rng, void *rng_ctx, const uint8_t *in, size_t inlen, uint8_t *out,
                size_t k) {
  BnCtx ctx(BN_CTX_new());
  Bn n = FromMpi(n_in, false), e = FromMpi(e_in, false), d = FromMpi(d_in, true);
  if (ctx == nullptr || rng == nullptr || !UsableModulus(n.get(), k) || !Positive(e.get()) ||
      !Positive(d.get()))
    return -1;
  Bn x = ReadInput(in, inlen, n.get());
  BN_MONT_CTX *const mont_n = t_public_mont.Get(n.get(), ctx.get());
  Bn r_e = NewBn(), r_inv = NewBn(), blinded = NewBn(), y = NewBn();
  if (x == nullptr || mont_n == nullptr || r_e == nullptr || r_inv == nullptr ||
      blinded == nullptr || y == nullptr)
    return -1;
  BN_set_flags(blinded.get(), BN_FLG_CONSTTIME);
  BN_set_flags(y.get(), BN_FLG_CONSTTIME);
  const bool ok =
      DrawBlinding(n.get(), e.get(), mont_n, rng, rng_ctx, k, ctx.get(), r_e.get(),
                   r_inv.get()) &&
      BN_mod_mul(blinded.get(), x.get(), r_e.get(), n.get(), ctx.get()) == 1 &&
      SecretExp(y.get(), blinded.get(), d.get(), n.get(), ctx.get()) &&
      BN_mod_mul(y.get(), y.get(), r_inv.get(), n.get(), ctx.get()) == 1 &&
      ResultChecks(y.get(), x.get(), e.get(), n.get(), mont_n, ctx.get());
  return ok && Write(y.get(), out, k) ? 0 : -1;
}

}  // namespace qv::rsa
