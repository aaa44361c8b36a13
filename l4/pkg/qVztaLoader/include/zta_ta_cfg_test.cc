// The record as images carry it: bytes dumped with readelf from a TA image
// built by qv_ta_image, read back through the shared header.
#include "zta_ta_cfg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> from_hex(std::string const &hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// readelf -x .rol4re_elf_aux of the test TA: version 2, driver 7, UUID
// 00112233-4455-6677-8899-00aabbccddee, rpmb_size 0x2000, tag "zta_test",
// access_caps 0x15, then the end record.
std::string const kV2 =
    "e0000000" "4c000000" "02000000" "00000000" "00000000" "00000000" "07000000"
    "33221100" "55447766" "889900aabbccddee" "00000000" "00000000" "00200000"
    "7a74615f74657374" "0000000000000000" "15000000" "00000000" "00000000";

// A 72-byte record (version 1, ta_flags 0x00320500) followed by a record of
// another type, whose type word lies where access_caps would be.
std::string const kV1ThenStack =
    "e0000000" "48000000" "01000000" "00000000" "00000000" "00000000" "00000000"
    "33221100" "55447766" "889900aabbccddee" "00053200" "00000000" "00000000"
    "7072696f35000000" "0000000000000000" "02000000" "0c000000" "00800000";

TEST(ZtaTaCfg, ReadsBothVersionsAsTheImageHoldsThem) {
  ta_cfg c;
  std::vector<uint8_t> v2 = from_hex(kV2);
  ASSERT_EQ(ta_cfg_from_record(v2.data(), v2.size(), &c), 0);
  EXPECT_EQ(c.type, TA_CFG_RECORD_TYPE);
  EXPECT_EQ(c.size, 76u);
  EXPECT_EQ(c.driver_id, 7u);
  EXPECT_EQ(c.uuid.timeLow, 0x00112233u);
  EXPECT_EQ(c.uuid.timeMid, 0x4455u);
  EXPECT_EQ(c.uuid.timeHiAndVersion, 0x6677u);
  EXPECT_EQ(c.uuid.clockSeqAndNode[0], 0x88u);
  EXPECT_EQ(c.uuid.clockSeqAndNode[7], 0xEEu);
  EXPECT_EQ(c.rpmb_size, 0x2000u);
  EXPECT_STREQ(c.log_tag, "zta_test");
  EXPECT_EQ(c.access_caps, 0x15u);

  std::vector<uint8_t> v1 = from_hex(kV1ThenStack);
  ASSERT_EQ(ta_cfg_from_record(v1.data(), v1.size(), &c), 0);
  EXPECT_EQ(c.version, 1u);
  EXPECT_EQ(c.ta_flags, 0x00320500u);
  EXPECT_EQ(ta_cfg_priority(c.ta_flags), 5u);
  EXPECT_EQ(ta_cfg_quantum(c.ta_flags), 0x32u);
  EXPECT_STREQ(c.log_tag, "prio5");
  EXPECT_EQ(c.access_caps, 0u) << "the next record's type is not access_caps";
}

TEST(ZtaTaCfg, ARecordPastTheReadableBytesIsRefused) {
  std::vector<uint8_t> v2 = from_hex(kV2), v1 = from_hex(kV1ThenStack);
  struct Case {
    char const *what;
    std::vector<uint8_t> const &bytes;
    size_t avail;
    int result;
  } const cases[] = {
      {"version 2 whole", v2, 76, 0},
      {"version 2 one byte short", v2, 75, -22},
      {"72-byte record whole", v1, 72, 0},
      {"72-byte record one byte short", v1, 71, -22},
      {"no version word", v2, 11, -22},
      {"nothing", v2, 0, -22},
  };
  for (auto const &c : cases) {
    ta_cfg out;
    memset(&out, 0xA5, sizeof(out));
    EXPECT_EQ(ta_cfg_from_record(c.bytes.data(), c.avail, &out), c.result) << c.what;
    if (c.result != 0) {
      EXPECT_EQ(out.type, 0u) << c.what << ": nothing of a refused record kept";
    }
  }
}

TEST(ZtaTaCfg, LogEncryptionBitLiesInThePriorityField) {
  EXPECT_EQ(ta_cfg_priority(TA_FLAG_NO_LOG_ENC), 8u);
  EXPECT_EQ(ta_cfg_priority(0xFF00), 255u);
  EXPECT_TRUE(0xFF00 & TA_FLAG_NO_LOG_ENC);
}

}  // namespace
