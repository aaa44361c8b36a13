#include "crypto/pubkey/variable_time_inverse.h"

#include <stdint.h>

#include <algorithm>
#include <type_traits>
#include <utility>
#include <vector>

namespace qv::rsa {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the limb arrays are read and written as little-endian bytes");

using Limb = BN_ULONG;
using Digit = std::make_signed_t<Limb>;
#if BN_BITS2 == 64
using Wide = __int128;
using UWide = unsigned __int128;
#else
using Wide = int64_t;
using UWide = uint64_t;
#endif
// The simulation works on the leading bits of the numbers, two bits short
// of a limb. Its cofactors stay below half a limb (which the leading bits'
// precision limits them to anyway), so a round's entries fit a signed limb
// and the passes over the numbers multiply limbs by them in double width.
constexpr int kLeadBits = BN_BITS2 - 2;
constexpr Digit kCofactorLimit = Digit(1) << (BN_BITS2 / 2 - 1);

// The cofactors of one round: u' = a*u + b*v, v' = c*u + d*v. Each row
// holds one entry >= 0 and one <= 0 (Euclid's cofactors alternate in sign).
struct Matrix {
  Digit a = 1, b = 0, c = 0, d = 1;
};

bool FitsCofactor(Wide x) { return x > -kCofactorLimit && x < kCofactorLimit; }

Limb Magnitude(Digit k) { return Limb(k < 0 ? -k : k); }

// floor(num / den) for 0 <= num, 0 < den: the small quotients Euclid mostly
// takes by subtraction, the rest by one division.
Digit Quotient(Digit num, Digit den) {
  if (num < den) return 0;
  const Digit rest = num - den;
  if (rest < den) return 1;
  if (rest - den < den) return 2;
  return num / den;
}

// Knuth's Algorithm L, steps L2 and L3: Euclid's steps on the leading
// digits uh >= vh while both bounds of the quotient agree, so each step is
// one the whole numbers would take too.
Matrix SimulateSteps(Digit uh, Digit vh) {
  Matrix m;
  for (;;) {
    const Digit num_a = uh + m.a, num_b = uh + m.b, den_c = vh + m.c, den_d = vh + m.d;
    if (den_c <= 0 || den_d <= 0 || num_a < 0 || num_b < 0) return m;
    const Digit q = Quotient(num_a, den_c);
    if (q >= kCofactorLimit || q != Quotient(num_b, den_d)) return m;
    // In the double width, so that no product can overflow whatever the
    // operands; each result is range-checked before it is kept.
    const Wide c = Wide(m.a) - Wide(q) * m.c, d = Wide(m.b) - Wide(q) * m.d,
               t = Wide(uh) - Wide(q) * vh;
    if (!FitsCofactor(c) || !FitsCofactor(d) || t < 0) return m;
    m = {m.c, m.d, Digit(c), Digit(d)};
    uh = vh;
    vh = Digit(t);
  }
}

// A non-negative number in little-endian limbs: `used` up to the top
// non-zero one, every limb past it zero.
struct Num {
  std::vector<Limb> d;
  size_t used = 0;
  explicit Num(size_t limbs) : d(limbs) {}
  void Trim() {
    while (used > 0 && d[used - 1] == 0) --used;
  }
  // Fills limbs [len, used) with zero, then takes len as used and trims.
  void SetUsed(size_t len) {
    for (size_t i = len; i < used; ++i) d[i] = 0;
    used = len;
    Trim();
  }
  bool IsZero() const { return used == 0; }
  int Bits() const {
    return used == 0 ? 0 : static_cast<int>(used - 1) * BN_BITS2 + BN_num_bits_word(d[used - 1]);
  }
};

// x > y.
bool Above(const Num &x, const Num &y) {
  if (x.used != y.used) return x.used > y.used;
  for (size_t i = x.used; i-- > 0;) {
    if (x.d[i] != y.d[i]) return x.d[i] > y.d[i];
  }
  return false;
}

// x >> shift, known to fit kLeadBits.
Digit Leading(const Num &x, int shift) {
  const size_t at = static_cast<size_t>(shift / BN_BITS2);
  const int bit = shift % BN_BITS2;
  Limb lo = at < x.d.size() ? x.d[at] >> bit : 0;
  if (bit != 0 && at + 1 < x.d.size()) lo |= x.d[at + 1] << (BN_BITS2 - bit);
  return Digit(lo);
}

// The next remainders, in one pass: nu = a*u + b*v and nv = c*u + d*v
// (v <= u). Euclid's remainders are never negative and never above u:
// false if either were.
bool NextRemainders(const Matrix &k, const Num &u, const Num &v, Num *nu, Num *nv) {
  Wide acc_u = 0, acc_v = 0;
  for (size_t i = 0; i < u.used; ++i) {
    const Wide ui = Wide(u.d[i]), vi = Wide(v.d[i]);
    acc_u += Wide(k.a) * ui + Wide(k.b) * vi;
    acc_v += Wide(k.c) * ui + Wide(k.d) * vi;
    nu->d[i] = Limb(acc_u);
    nv->d[i] = Limb(acc_v);
    acc_u >>= BN_BITS2;
    acc_v >>= BN_BITS2;
  }
  const size_t len = u.used;
  nu->used = std::max(nu->used, len);
  nv->used = std::max(nv->used, len);
  nu->SetUsed(len);
  nv->SetUsed(len);
  return acc_u == 0 && acc_v == 0;
}

// A cofactor: its magnitude and sign.
struct Cofactor {
  Num mag;
  bool negative = false;
};

// The sign of k1 * x + k2 * y when both products have one sign.
bool SignOf(Digit k1, const Cofactor &x, Digit k2, const Cofactor &y) {
  return k1 != 0 && !x.mag.IsZero() ? (k1 < 0) != x.negative : (k2 < 0) != y.negative;
}

// The next cofactors, in one pass: nxu = a*xu + b*xv and nxv = c*xu + d*xv.
// Entries of a row and the two cofactors alternate in sign, so both
// products of a sum have one sign and the magnitudes add. False if a sum
// would not fit (it cannot: the cofactors stay below the modulus).
bool NextCofactors(const Matrix &k, const Cofactor &xu, const Cofactor &xv, Cofactor *nxu,
                   Cofactor *nxv) {
  const size_t len = std::min(std::max(xu.mag.used, xv.mag.used) + 1, xu.mag.d.size());
  const UWide a = Magnitude(k.a), b = Magnitude(k.b), c = Magnitude(k.c), d = Magnitude(k.d);
  UWide acc_u = 0, acc_v = 0;
  for (size_t i = 0; i < len; ++i) {
    const UWide x = xu.mag.d[i], y = xv.mag.d[i];
    acc_u += a * x + b * y;
    acc_v += c * x + d * y;
    nxu->mag.d[i] = Limb(acc_u);
    nxv->mag.d[i] = Limb(acc_v);
    acc_u >>= BN_BITS2;
    acc_v >>= BN_BITS2;
  }
  nxu->negative = SignOf(k.a, xu, k.b, xv);
  nxv->negative = SignOf(k.c, xu, k.d, xv);
  nxu->mag.used = std::max(nxu->mag.used, len);
  nxv->mag.used = std::max(nxv->mag.used, len);
  nxu->mag.SetUsed(len);
  nxv->mag.SetUsed(len);
  return acc_u == 0 && acc_v == 0;
}

bool ToBn(const Num &x, BIGNUM *out) {
  return BN_lebin2bn(reinterpret_cast<const unsigned char *>(x.d.data()),
                     static_cast<int>(x.used * sizeof(Limb)), out) != nullptr;
}

bool FromBn(const BIGNUM *x, Num *out) {
  if (BN_bn2lebinpad(x, reinterpret_cast<unsigned char *>(out->d.data()),
                     static_cast<int>(out->d.size() * sizeof(Limb))) < 0)
    return false;
  out->used = out->d.size();
  out->Trim();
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

// One Euclid step on the whole numbers, for a quotient the leading digits
// cannot give: (u, v) = (v, u mod v), (xu, xv) = (xv, xu - q * xv).
bool DivisionStep(Num *u, Num *v, Cofactor *xu, Cofactor *xv, BN_CTX *ctx) {
  CtxFrame frame(ctx);
  BIGNUM *bu = BN_CTX_get(ctx), *bv = BN_CTX_get(ctx), *q = BN_CTX_get(ctx),
         *r = BN_CTX_get(ctx), *bxu = BN_CTX_get(ctx), *bxv = BN_CTX_get(ctx);
  if (bxv == nullptr || !ToBn(*u, bu) || !ToBn(*v, bv) || !ToBn(xu->mag, bxu) ||
      !ToBn(xv->mag, bxv) || BN_div(q, r, bu, bv, ctx) != 1 || BN_mul(q, q, bxv, ctx) != 1 ||
      BN_add(bxu, bxu, q) != 1)
    return false;
  // xu and q * xv have opposite signs, so |xu - q * xv| = |xu| + q * |xv|,
  // with xu's sign (or the opposite of xv's while xu is 0).
  const bool negative = !xu->mag.IsZero() ? xu->negative : !xv->negative;
  std::swap(*u, *v);
  std::swap(*xu, *xv);
  xv->negative = negative;
  return FromBn(r, v) && FromBn(bxu, &xv->mag);
}

}  // namespace

bool VariableTimeInverse(BIGNUM *out, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx) {
  if (BN_is_negative(m) || BN_cmp(m, BN_value_one()) <= 0) return false;
  // Every value stays below m; one limb more than m takes a cofactor's sum
  // before it is trimmed.
  const size_t limbs = static_cast<size_t>((BN_num_bits(m) + BN_BITS2 - 1) / BN_BITS2) + 1;
  Num u(limbs), v(limbs), nu(limbs), nv(limbs);
  Cofactor xu{Num(limbs), true}, xv{Num(limbs), false}, nxu{Num(limbs)}, nxv{Num(limbs)};
  {
    CtxFrame frame(ctx);
    BIGNUM *reduced = BN_CTX_get(ctx);
    if (reduced == nullptr || BN_nnmod(reduced, a, m, ctx) != 1 || !FromBn(m, &u) ||
        !FromBn(reduced, &v))
      return false;
  }
  // u = xu * a and v = xv * a (mod m) hold throughout, and u > v >= 0.
  xv.mag.d[0] = 1;
  xv.mag.used = 1;
  while (!v.IsZero()) {
    const int bits = u.Bits();
    const int shift = bits > kLeadBits ? bits - kLeadBits : 0;
    const Matrix k = SimulateSteps(Leading(u, shift), Leading(v, shift));
    if (k.b == 0) {
      if (!DivisionStep(&u, &v, &xu, &xv, ctx)) return false;
      continue;
    }
    // The simulated steps are Euclid's own, so the remainders cannot go
    // negative or stop falling; a wrong round must not loop or give a wrong
    // inverse.
    if (!NextRemainders(k, u, v, &nu, &nv) || !Above(nu, nv) ||
        !NextCofactors(k, xu, xv, &nxu, &nxv))
      return false;
    std::swap(u, nu);
    std::swap(v, nv);
    std::swap(xu, nxu);
    std::swap(xv, nxv);
  }
  // u is the greatest common divisor now, xu the inverse up to its sign.
  if (u.Bits() != 1) return false;
  CtxFrame frame(ctx);
  BIGNUM *x = BN_CTX_get(ctx);
  if (x == nullptr || !ToBn(xu.mag, x)) return false;
  BN_set_negative(x, xu.negative);
  return BN_nnmod(out, x, m, ctx) == 1;
}

}  // namespace qv::rsa
