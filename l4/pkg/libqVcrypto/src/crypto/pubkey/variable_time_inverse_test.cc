// The variable-time inverse against OpenSSL's BN_mod_inverse, on moduli
// around the sizes of its leading digits (30 and 62 bits), RSA moduli and
// primes, and the inputs that stress Lehmer's rounds: quotients all 1
// (consecutive Fibonacci numbers) and one huge quotient.
#include "crypto/pubkey/variable_time_inverse.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <memory>
#include <string>

namespace {

struct BnFree {
  void operator()(BIGNUM *b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct CtxFree {
  void operator()(BN_CTX *c) const { BN_CTX_free(c); }
};

Bn New() { return Bn(BN_new()); }

std::string Hex(const BIGNUM *b) {
  char *h = BN_bn2hex(b);
  std::string s = h != nullptr ? h : "?";
  OPENSSL_free(h);
  return s;
}

class VariableTimeInverseTest : public ::testing::Test {
 protected:
  // Ours against OpenSSL's for a and m: the same inverse, or both none.
  void Check(const BIGNUM *a, const BIGNUM *m) {
    SCOPED_TRACE("a=" + Hex(a) + " m=" + Hex(m));
    Bn ours = New(), theirs = New();
    const bool got = qv::rsa::VariableTimeInverse(ours.get(), a, m, ctx_.get());
    const bool want = BN_mod_inverse(theirs.get(), a, m, ctx_.get()) != nullptr;
    ASSERT_EQ(got, want);
    if (want) {
      EXPECT_EQ(BN_cmp(ours.get(), theirs.get()), 0);
    }
  }

  Bn Random(int bits, bool odd) {
    Bn x = New();
    EXPECT_EQ(BN_rand(x.get(), bits, BN_RAND_TOP_ONE, odd ? BN_RAND_BOTTOM_ODD : 0), 1);
    return x;
  }

  std::unique_ptr<BN_CTX, CtxFree> ctx_{BN_CTX_new()};
};

TEST_F(VariableTimeInverseTest, MatchesOpensslOnRandomInputs) {
  const struct {
    int bits;
    bool odd;
    int count;
  } moduli[] = {{2, false, 20},   {5, true, 50},     {29, true, 100},  {30, true, 100},
                {31, true, 100},  {32, false, 100},  {61, true, 100},  {62, true, 100},
                {63, true, 100},  {64, false, 100},  {65, true, 100},  {127, true, 100},
                {1024, true, 20}, {2047, true, 20},  {2048, true, 20}, {2048, false, 10},
                {3072, true, 5},  {4096, true, 5}};
  for (const auto &c : moduli) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits");
    for (int i = 0; i < c.count; ++i) {
      Bn m = Random(c.bits, c.odd);
      // Inputs below m, above it and of every size below it.
      Bn a = New();
      ASSERT_EQ(BN_rand_range(a.get(), m.get()), 1);
      Check(a.get(), m.get());
      Bn big = Random(c.bits + 40, false);
      Check(big.get(), m.get());
      Bn small = Random(1 + i % c.bits, false);
      Check(small.get(), m.get());
    }
  }
}

TEST_F(VariableTimeInverseTest, EdgeInputsAndInputsWithoutInverse) {
  Bn p = New(), q = New(), n = New();
  ASSERT_EQ(BN_generate_prime_ex(p.get(), 512, 0, nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(BN_generate_prime_ex(q.get(), 512, 0, nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(BN_mul(n.get(), p.get(), q.get(), ctx_.get()), 1);
  Bn one = New(), n_minus_1 = New(), n_plus_1 = New(), p_times_3 = New(), zero = New();
  BN_one(one.get());
  BN_zero(zero.get());
  BN_sub(n_minus_1.get(), n.get(), one.get());
  BN_add(n_plus_1.get(), n.get(), one.get());
  BN_mul_word(BN_copy(p_times_3.get(), p.get()), 3);
  for (const BIGNUM *a : {one.get(), n_minus_1.get(), n_plus_1.get(), p.get(), q.get(),
                          p_times_3.get(), zero.get(), n.get()}) {
    Check(a, n.get());
    Check(a, p.get());
  }
  // No modulus below 2.
  Bn out = New();
  EXPECT_FALSE(qv::rsa::VariableTimeInverse(out.get(), one.get(), one.get(), ctx_.get()));
  EXPECT_FALSE(qv::rsa::VariableTimeInverse(out.get(), one.get(), zero.get(), ctx_.get()));
}

TEST_F(VariableTimeInverseTest, QuotientsAllOneAndOneHugeQuotient) {
  // Consecutive Fibonacci numbers of about 2048 bits: every quotient is 1.
  Bn f0 = New(), f1 = New(), t = New();
  BN_zero(f0.get());
  BN_one(f1.get());
  while (BN_num_bits(f1.get()) < 2048) {
    BN_add(t.get(), f0.get(), f1.get());
    BN_copy(f0.get(), f1.get());
    BN_copy(f1.get(), t.get());
  }
  Check(f0.get(), f1.get());
  Check(f1.get(), f0.get());
  // 2^2048 + 1 against small numbers and their neighbours.
  Bn m = New();
  BN_set_bit(m.get(), 2048);
  BN_add_word(m.get(), 1);
  const BN_ULONG smalls[] = {2, 3, 65537, 0x7fffffff};
  for (BN_ULONG w : smalls) {
    Bn a = New();
    BN_set_word(a.get(), w);
    Check(a.get(), m.get());
    BN_sub(t.get(), m.get(), a.get());
    Check(t.get(), m.get());
  }
}

}  // namespace
