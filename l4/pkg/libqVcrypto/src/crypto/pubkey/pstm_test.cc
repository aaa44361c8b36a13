// The big integer's byte reader: lengths a caller passes from outside (a
// certificate's or a key file's) are bounded before anything is allocated
// or read.
#include <gtest/gtest.h>
#include <limits.h>

#include "openssl_keys.h"
#include "ps_pubkey.h"

namespace {

using qv::testing::Bytes;

// A long value reads back byte for byte, and its size in bits and bytes is
// its own.
TEST(PstmRead, BytesRoundTrip) {
  Bytes value(513);
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 37 + 1);
  pstm_int a;
  ASSERT_EQ(pstm_init_for_read_unsigned_bin(nullptr, &a, value.size()), PSTM_OKAY);
  ASSERT_EQ(pstm_read_unsigned_bin(&a, value.data(), static_cast<int>(value.size())), PSTM_OKAY);
  EXPECT_EQ(pstm_unsigned_bin_size(&a), 513);
  EXPECT_EQ(pstm_count_bits(&a), 512 * 8 + 1);  // the first byte is 0x01
  EXPECT_EQ(qv::testing::PstmBytes(a), value);
  pstm_clear(&a);
}

// Lengths whose digit count passes PSTM_MAX_DIGITS are refused before any
// allocation or read: the buffer holds one byte, and nothing past it may be
// touched (a 2 GiB length once overflowed the digit count and wrote far past
// the digits).
TEST(PstmRead, LengthsPastTheDigitBoundAreRefused) {
  const uint8_t one_byte = 0x5A;
  const int past = 4 * PSTM_MAX_DIGITS + 1;
  for (int len : {past, INT_MAX - 3, INT_MAX}) {
    SCOPED_TRACE(len);
    pstm_int a;
    ASSERT_EQ(pstm_init(nullptr, &a), PSTM_OKAY);
    EXPECT_EQ(pstm_read_unsigned_bin(&a, &one_byte, len), PS_LIMIT_FAIL);
    EXPECT_EQ(a.used, 0);
    EXPECT_EQ(a.alloc, 1) << "nothing allocated";
    pstm_clear(&a);
  }
  for (uint32_t len : {4u * PSTM_MAX_DIGITS, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(len);
    pstm_int a;
    EXPECT_EQ(pstm_init_for_read_unsigned_bin(nullptr, &a, len), PS_LIMIT_FAIL);
    EXPECT_EQ(a.dp, nullptr) << "nothing allocated";
    pstm_clear(&a);
  }
}

}  // namespace
