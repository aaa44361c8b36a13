/*
 * Checks the split XTS functions against the CAVP vectors and their length limits. XtsKeys expands
 * a key into three AES schedules and Xts runs init, update and finish with them. The vector test
 * repeats each data unit at every possible block-aligned split, so the tweak carried in the
 * context between calls is tested as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "crypto/symmetric/modes/block_adapters_test.h"
#include "qv_cipher_modes.h"

namespace {

using namespace qv::testing;

// The schedules of one XTS key: data key both ways, tweak key.
struct XtsKeys {
  MaskedAesKey enc, dec, tweak;
  // The key is two AES keys end to end: 32 bytes give a 16-byte data key and a 16-byte tweak key.
  // The tweak is encrypted in both directions, so its key needs no decryption schedule.
  explicit XtsKeys(const Bytes &key)
      : enc(Bytes(key.begin(), key.begin() + key.size() / 2), true),
        dec(Bytes(key.begin(), key.begin() + key.size() / 2), false),
        tweak(Bytes(key.begin() + key.size() / 2, key.end()), true) {}
};

// Runs one data unit: updates of `first` bytes (a multiple of 16), then a
// finish with the rest.
Bytes Xts(XtsKeys &keys, const Bytes &iv, const Bytes &in, bool enc, uint32_t first) {
  xts128_context ctx;
  xts128_init(&ctx, iv.data(), enc ? &keys.enc.ctx : &keys.dec.ctx, &keys.tweak.ctx, AesEnc);
  Bytes out(in.size());
  ctx.block1 = enc ? AesEnc : AesDec;
  EXPECT_EQ(xts128_update(&ctx, in.data(), out.data(), first), 0);
  ctx.block1 = enc ? AesEnc : AesDec;
  EXPECT_EQ(xts128_finish(&ctx, in.data() + first, out.data() + first,
                          static_cast<uint32_t>(in.size()) - first, enc ? 1 : 0),
            0);
  return out;
}

TEST(Xts, CavpGenAesWholeAndInParts) {
  int stealing = 0;
  for (const char *file : {"XTSGenAES128.rsp", "XTSGenAES256.rsp"}) {
    for (const auto &v :
         ReadVectorFile(std::string("ciphers/AES/XTS/tweak-128hexstr/") + file, "COUNT")) {
      if (v.Int("DataUnitLen") % 8 != 0) continue;  // bit-granular units are not byte data
      SCOPED_TRACE(v.Where());
      const Bytes key = v.Hex("Key"), iv = v.Hex("i"), pt = v.Hex("PT"), ct = v.Hex("CT");
      // Counts the units that are not whole blocks, so that the final check can prove the stealing
      // branch ran.
      stealing += pt.size() % 16 != 0;
      XtsKeys keys(key);
      // The finish needs at least 16 bytes. For a 35-byte unit, first takes 0 and 16, and the
      // second leaves 19 bytes: one block and a tail of 3.
      for (uint32_t first = 0; first + 16 <= pt.size(); first += 16) {
        EXPECT_EQ(ToHex(Xts(keys, iv, pt, true, first)), ToHex(ct)) << "update " << first;
        EXPECT_EQ(ToHex(Xts(keys, iv, ct, false, first)), ToHex(pt)) << "update " << first;
      }
    }
  }
  EXPECT_GT(stealing, 0);
}

TEST(Xts, LengthRules) {
  const Bytes key(32, 3), iv(16, 4);
  MaskedAesKey data(Bytes(16, 3), true), tweak(Bytes(16, 3), true);
  xts128_context ctx;
  xts128_init(&ctx, iv.data(), &data.ctx, &tweak.ctx, AesEnc);
  ctx.block1 = AesEnc;
  uint8_t in[32] = {}, out[32] = {};
  // Kept to show that refused calls do not advance the tweak.
  const xts128_context before = ctx;
  EXPECT_EQ(xts128_update(&ctx, in, out, 15), -1);
  EXPECT_EQ(xts128_finish(&ctx, in, out, 15, 1), -1);
  EXPECT_EQ(ToHex(out, 32), std::string(64, '0'));
  EXPECT_EQ(ToHex(ctx.tweak, 16), ToHex(before.tweak, 16));
  EXPECT_EQ(xts128_update(&ctx, in, out, 0), 0);
  // Exactly 16 bytes is one plain block.
  EXPECT_EQ(xts128_finish(&ctx, in, out, 16, 1), 0);
  EXPECT_EQ(ToHex(out + 16, 16), std::string(32, '0'));
  EXPECT_NE(ToHex(out, 16), std::string(32, '0'));
}

}  // namespace
