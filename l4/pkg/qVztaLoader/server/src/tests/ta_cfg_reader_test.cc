// The configuration record as the loader reads it out of an auxiliary
// segment: both forms, the last record winning, and malformed segments.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "ta_cfg_reader.h"

namespace {

using ZtaLoader::read_ta_cfg_segment;
using Bytes = std::vector<uint8_t>;

// Stores v low byte first and grows the buffer if the four bytes would not fit: 0x11 becomes 11 00
// 00 00.
void put32(Bytes &b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A record as an image carries it: type, size, then the fields at the
// offsets of the published layout; bytes past 72 are filled with 0xAB.
Bytes record(uint32_t type, uint32_t size, uint32_t version = 1, uint32_t flags = 0,
             uint32_t access = 0) {
  // Each field below is written only if the requested size has room for it, so record(0xE1, 16)
  // holds type, size and version and keeps 0xAB in its last four bytes.
  Bytes b(size, 0xAB);
  if (size >= 4) put32(b, 0, type);
  if (size >= 8) put32(b, 4, size);
  // The first four of these bytes, 10 11 12 13, read as a little-endian word give the timeLow
  // 0x13121110 checked at the end of the test.
  if (size >= 12) put32(b, 8, version);
  if (size >= 48) {
    put32(b, 12, 0);  // ta_type
    put32(b, 24, 0x77);  // driver_id
    for (int i = 0; i < 16; ++i) b[28 + i] = uint8_t(0x10 + i);
    put32(b, 44, flags);
  }
  if (size >= 72) memcpy(b.data() + 56, "log_tag_sixteen!", 16);
  if (size >= 76) put32(b, 72, access);
  b.resize(size);
  return b;
}

Bytes operator+(Bytes a, Bytes const &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Cuts the bytes but not the size field: a 76-byte record cut to 60 still claims 76.
Bytes first(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

Bytes const kEnd = {0, 0, 0, 0, 0, 0, 0, 0};

TEST(TaCfgReader, Segments) {
  struct {
    char const *what;
    Bytes seg;
    // The number of 0xE0 records read, or -22 for a refused segment; flags and access are compared
    // only when this is positive.
    int result;
    uint32_t flags;
    uint32_t access;
  } const cases[] = {
      {"version 1: 72 bytes, access_caps stays 0", record(0xE0, 80, 1, 0x11) + kEnd, 1, 0x11, 0},
      {"version 2: access_caps read", record(0xE0, 76, 2, 0x22, 0x600) + kEnd, 1, 0x22, 0x600},
      {"other records skipped", record(0xE1, 16) + record(0xE0, 76, 2, 3, 5) + kEnd, 1, 3, 5},
      {"two records: the second wins", record(0xE0, 76, 2, 1, 1) + record(0xE0, 72, 1, 2) + kEnd,
       2, 2, 0},
      {"no record", record(0xE1, 16) + kEnd, 0, 0xEEEE, 0xEEEE},
      {"size 0 ends the walk", Bytes{0xE1, 0, 0, 0, 0, 0, 0, 0} + record(0xE0, 76, 2, 9, 9), 0,
       0xEEEE, 0xEEEE},
      {"no end marker: the segment end ends the walk", record(0xE0, 76, 2, 4, 4), 1, 4, 4},
      {"a lone end word at the segment end", record(0xE0, 76, 2, 4, 4) + Bytes{0, 0, 0, 0}, 1, 4, 4},
      {"record under 8 bytes refused", Bytes{0xE1, 0, 0, 0, 4, 0, 0, 0} + kEnd, -22, 0xEEEE, 0xEEEE},
      {"record past its segment refused", first(record(0xE0, 76, 2), 60), -22, 0xEEEE, 0xEEEE},
      {"version-2 record too short for access_caps refused", record(0xE0, 72, 2) + kEnd, -22, 0xEEEE,
       0xEEEE},
      {"stray bytes after the last record refused", record(0xE0, 76, 2) + Bytes{1, 2, 3}, -22, 0xEEEE,
       0xEEEE},
  };
  for (auto const &c : cases) {
    ta_cfg cfg;
    memset(&cfg, 0xEE, sizeof(cfg));
    EXPECT_EQ(read_ta_cfg_segment(c.seg.data(), c.seg.size(), &cfg), c.result) << c.what;
    if (c.result <= 0) {
      // The stray-bytes case has a good record with flags 0 ahead of its bad tail, so finding 0xEE
      // here also shows that a refused segment leaves no flags behind from its good part.
      EXPECT_EQ(cfg.ta_flags, 0xEEEEEEEEu) << c.what << ": left as it was";
      continue;
    }
    EXPECT_EQ(cfg.ta_flags, c.flags) << c.what;
    // In the two-record case the first record sets 1 and the second is too short to hold the
    // field, so 0 shows that nothing carries over.
    EXPECT_EQ(cfg.access_caps, c.access) << c.what;
    EXPECT_EQ(cfg.driver_id, 0x77u) << c.what;
    EXPECT_EQ(cfg.uuid.timeLow, 0x13121110u) << c.what;
    EXPECT_EQ(memcmp(cfg.log_tag, "log_tag_sixteen!", 16), 0) << c.what;
  }
}

}  // namespace
