#include "crypto/pubkey/variable_time_inverse.h"

#include <stdint.h>

#include <utility>

namespace qv::rsa {
namespace {

// Leading digits two bits short of a word. The simulation computes in a
// type twice as wide, so no product overflows, and takes a step only while
// its cofactors fit a BN_ULONG (for BN_mul_word) with room for the sign.
constexpr int kLeadBits = BN_BITS2 - 2;
#if BN_BITS2 == 64
using Wide = __int128;
#else
using Wide = int64_t;
#endif
constexpr Wide kCofactorLimit = Wide(1) << (BN_BITS2 - 1);

// The cofactors of one round: u' = a*u + b*v, v' = c*u + d*v.
struct Matrix {
  int64_t a = 1, b = 0, c = 0, d = 1;
};

bool FitsCofactor(Wide x) { return x > -kCofactorLimit && x < kCofactorLimit; }

// Knuth's Algorithm L, steps L2 and L3: Euclid's steps on the leading
// digits uh >= vh while both bounds of the quotient agree, so each step is
// one the whole numbers would take too.
Matrix SimulateSteps(Wide uh, Wide vh) {
  Matrix m;
  for (;;) {
    const Wide den_c = vh + m.c, den_d = vh + m.d;
    if (den_c <= 0 || den_d <= 0 || uh + m.b < 0) return m;
    const Wide q = (uh + m.a) / den_c;
    if (q != (uh + m.b) / den_d) return m;
    const Wide c = m.a - q * m.c, d = m.b - q * m.d, t = uh - q * vh;
    if (!FitsCofactor(c) || !FitsCofactor(d) || t < 0) return m;
    m = {m.c, m.d, static_cast<int64_t>(c), static_cast<int64_t>(d)};
    uh = vh;
    vh = t;
  }
}

// out = x * k for a signed single-word k.
bool MulSigned(BIGNUM *out, const BIGNUM *x, int64_t k) {
  if (BN_copy(out, x) == nullptr) return false;
  const uint64_t magnitude = k < 0 ? uint64_t(0) - uint64_t(k) : uint64_t(k);
  if (BN_mul_word(out, static_cast<BN_ULONG>(magnitude)) != 1) return false;
  if (k < 0) BN_set_negative(out, !BN_is_negative(out));
  return true;
}

// out = k1 * x + k2 * y.
bool Combine(BIGNUM *out, int64_t k1, const BIGNUM *x, int64_t k2, const BIGNUM *y,
             BIGNUM *tmp) {
  return MulSigned(out, x, k1) && MulSigned(tmp, y, k2) && BN_add(out, out, tmp) == 1;
}

// The leading kLeadBits of x >> shift (x >> shift is below 2^kLeadBits).
bool Leading(const BIGNUM *x, int shift, BIGNUM *tmp, Wide *lead) {
  if (BN_rshift(tmp, x, shift) != 1) return false;
  *lead = static_cast<Wide>(BN_get_word(tmp));
  return true;
}

class CtxFrame {
 public:
  explicit CtxFrame(BN_CTX *ctx) : ctx_(ctx) { BN_CTX_start(ctx_); }
  ~CtxFrame() { BN_CTX_end(ctx_); }
  CtxFrame(const CtxFrame &) = delete;
  CtxFrame &operator=(const CtxFrame &) = delete;

 private:
  BN_CTX *ctx_;
};

}  // namespace

bool VariableTimeInverse(BIGNUM *out, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx) {
  if (BN_is_negative(m) || BN_cmp(m, BN_value_one()) <= 0) return false;
  CtxFrame frame(ctx);
  // u = xu * a and v = xv * a (mod m) hold throughout, and u > v >= 0.
  BIGNUM *u = BN_CTX_get(ctx), *v = BN_CTX_get(ctx), *xu = BN_CTX_get(ctx),
         *xv = BN_CTX_get(ctx), *nu = BN_CTX_get(ctx), *nv = BN_CTX_get(ctx),
         *tmp = BN_CTX_get(ctx);
  if (tmp == nullptr || BN_copy(u, m) == nullptr || BN_nnmod(v, a, m, ctx) != 1) return false;
  BN_zero(xu);
  if (BN_one(xv) != 1) return false;
  while (!BN_is_zero(v)) {
    const int bits = BN_num_bits(u);
    const int shift = bits > kLeadBits ? bits - kLeadBits : 0;
    Wide uh, vh;
    if (!Leading(u, shift, tmp, &uh) || !Leading(v, shift, tmp, &vh)) return false;
    const Matrix k = SimulateSteps(uh, vh);
    if (k.b == 0) {
      // No step could be simulated (a quotient too large for the leading
      // digits, or too few of them): one division on the whole numbers.
      BIGNUM *q = nu;
      if (BN_div(q, nv, u, v, ctx) != 1 || BN_mul(tmp, q, xv, ctx) != 1 ||
          BN_sub(tmp, xu, tmp) != 1)
        return false;
      std::swap(u, v);  // u = old v
      std::swap(v, nv);  // v = remainder
      std::swap(xu, xv);  // xu = old xv
      std::swap(xv, tmp);  // xv = old xu - q * old xv
      continue;
    }
    if (!Combine(nu, k.a, u, k.b, v, tmp) || !Combine(nv, k.c, u, k.d, v, tmp)) return false;
    std::swap(u, nu);
    std::swap(v, nv);
    if (!Combine(nu, k.a, xu, k.b, xv, tmp) || !Combine(nv, k.c, xu, k.d, xv, tmp))
      return false;
    std::swap(xu, nu);
    std::swap(xv, nv);
    // The simulated steps are Euclid's own, so this cannot happen; a wrong
    // round must not loop or give a wrong inverse.
    if (BN_is_negative(u) || BN_is_negative(v) || BN_cmp(u, v) <= 0) return false;
  }
  // u is the greatest common divisor now.
  return BN_is_one(u) && BN_nnmod(out, xu, m, ctx) == 1;
}

}  // namespace qv::rsa
