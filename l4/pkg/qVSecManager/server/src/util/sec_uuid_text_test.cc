// UUID text and comparison where UUIDs differ in their last octet only: the
// loader's built-in test TAs differ from each other and from QVAGENT's
// UUID (an RPMB-exempt identity) exactly there.
#include <gtest/gtest.h>

#include <string>

#include "sec_uuid_text.h"

namespace {

// The first three values share 15 octets and end in 0x10, 0x80 and 0x81, so a comparison or a text
// that stops one octet short would take them for the same UUID.
constexpr TEE_UUID kQvAgent = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 0x10}};
constexpr TEE_UUID kTestTa = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 0x80}};
constexpr TEE_UUID kTestTaClient = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 0x81}};
constexpr TEE_UUID kZero = {};
constexpr TEE_UUID kLastOctetOne = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};

// The string is built up to the terminator, so a text of the wrong length fails the comparison
// too.
std::string Text(const TEE_UUID &u) {
  char out[kSecUuidTextLen + 1];
  sec_uuid_text(u, out);
  return out;
}

TEST(SecUuidText, UuidsThatDifferOnlyInTheLastOctet) {
  const struct {
    const char *what;
    TEE_UUID a, b;
    const char *text_a, *text_b;
  } cases[] = {
      {"QVAGENT and a built-in test TA", kQvAgent, kTestTa, "0102030405060708090a0b0c0d0e0f10",
       "0102030405060708090a0b0c0d0e0f80"},
      {"two built-in test TAs", kTestTa, kTestTaClient, "0102030405060708090a0b0c0d0e0f80",
       "0102030405060708090a0b0c0d0e0f81"},
      {"the nil UUID and one with a last octet of 1", kZero, kLastOctetOne,
       "00000000000000000000000000000000", "00000000000000000000000000000001"},
  };
  // Equality is tried in both directions and of each value with itself, so neither a constant
  // answer nor one that depends on argument order passes.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(sec_uuid_equal(c.a, c.b));
    EXPECT_FALSE(sec_uuid_equal(c.b, c.a));
    EXPECT_TRUE(sec_uuid_equal(c.a, c.a));
    EXPECT_TRUE(sec_uuid_equal(c.b, c.b));
    EXPECT_EQ(Text(c.a), c.text_a);
    EXPECT_EQ(Text(c.b), c.text_b);
  }
  EXPECT_TRUE(sec_uuid_is_zero(kZero));
  // A single set bit in the last octet must be enough to make a UUID non-zero.
  EXPECT_FALSE(sec_uuid_is_zero(kLastOctetOne));
}

}  // namespace
