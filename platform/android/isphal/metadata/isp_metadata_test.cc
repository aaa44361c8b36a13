// The metadata blob against bytes written by hand: what the encoder makes,
// what the decoder takes, and every bound a sender can pass.
#include <qrnisp/isp_metadata.h>

#include <errno.h>

#include <vector>

#include <gtest/gtest.h>

namespace {

// Spells out the expected bytes without using the encoder, so an error in its byte order cannot
// hide on both sides of a comparison.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> bytes;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  return bytes;
}

TEST(IspMetadata, EncodesTheDocumentedLayout) {
  std::vector<uint8_t> blob;
  ASSERT_EQ(initial_isp_metadata_vector(blob, 3), 0);
  int32_t flip = 1;
  int64_t exposure = 0x1122334455667788;
  uint8_t three[3] = {7, 8, 9};
  // Starts at a value the encoder would not return here, so the later check proves that index was
  // written. Positions count from zero: the second entry gives 1.
  unsigned index = 99;
  ASSERT_EQ(add_isp_metadata_entry(blob, 0x800B0003, 1, &flip, 4, nullptr), 0);
  ASSERT_EQ(add_isp_metadata_entry(blob, 0x000E0000, 2, &exposure, 8, &index), 0);
  EXPECT_EQ(index, 1u);
  // Three bytes are not a whole word, so one zero byte follows: 7, 8, 9, 0 is the word 0x00090807
  // below, while the stored size remains 3.
  ASSERT_EQ(add_isp_metadata_entry(blob, 0x10, 0, three, 3, nullptr), 0);
  // The first row holds magic, capacity and count; each further row is one entry with tag, type,
  // size and payload. The 64-bit value appears with its low word first.
  EXPECT_EQ(blob, Words({0x4D505349, 3, 3,
                         0x800B0003, 1, 4, 1,
                         0x000E0000, 2, 8, 0x55667788, 0x11223344,
                         0x10, 0, 3, 0x00090807}));

  std::vector<IspMetadataEntry> entries;
  ASSERT_EQ(decode_isp_metadata(blob.data(), blob.size(), &entries), 0);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].tag, 0x000E0000u);
  EXPECT_EQ(entries[2].size, 3u);
  EXPECT_EQ(entries[2].data[2], 9);

  // Full: the fourth entry is refused and the blob stays as it was.
  const std::vector<uint8_t> before = blob;
  // Count and capacity are both 3 by now, and this is tested before the blob is resized.
  EXPECT_EQ(add_isp_metadata_entry(blob, 0x11, 1, &flip, 4, nullptr), -ENOSPC);
  EXPECT_EQ(blob, before);
}

TEST(IspMetadata, EncoderRefusesWhatTheLayoutCannotHold) {
  std::vector<uint8_t> blob;
  EXPECT_EQ(initial_isp_metadata_vector(blob, kIspMetadataMaxEntries + 1), -EINVAL);
  int32_t value = 0;
  // The refused call above returned before touching blob, so it is still empty and too short to
  // hold a header.
  EXPECT_EQ(add_isp_metadata_entry(blob, 1, 1, &value, 4, nullptr), -EINVAL);  // no header
  ASSERT_EQ(initial_isp_metadata_vector(blob, 4), 0);
  // One byte more than an entry may hold: the full length is refused in the table, and one byte
  // less is accepted at the end.
  std::vector<uint8_t> big(kIspMetadataMaxEntryBytes + 1);
  struct Case {
    const char* what;
    unsigned type;
    void* data;
    unsigned size;
  } cases[] = {
      {"unknown type", 5, &value, 4},
      {"part of an element", 1, &value, 3},
      {"no data", 1, nullptr, 4},
      {"empty", 1, &value, 0},
      {"past the entry bound", 0, big.data(), kIspMetadataMaxEntryBytes + 1},
  };
  // The header has room for four entries and none is added, so a full blob, which gives -ENOSPC,
  // cannot be the cause of a refusal.
  for (const Case& c : cases) {
    EXPECT_EQ(add_isp_metadata_entry(blob, 1, c.type, c.data, c.size, nullptr), -EINVAL) << c.what;
  }
  // No refused call left part of an entry behind.
  EXPECT_EQ(blob.size(), kIspMetadataHeaderBytes);
  // The entry bound is inclusive.
  EXPECT_EQ(add_isp_metadata_entry(blob, 1, 0, big.data(), kIspMetadataMaxEntryBytes, nullptr), 0);
}

TEST(IspMetadata, DecoderChecksEveryBound) {
  // Each blob is written by hand because the encoder would refuse to make the bad ones. The count
  // past capacity case carries two complete entries, so the count alone is wrong; the size past
  // the blob case claims 8 bytes where 4 remain.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int expected;
  } cases[] = {
      {"empty blob", Words({0x4D505349, 0, 0}), 0},
      {"one int32", Words({0x4D505349, 1, 1, 5, 1, 4, 42}), 0},
      {"short header", {0x49, 0x53, 0x50}, -EINVAL},
      {"wrong magic", Words({0x4D505348, 0, 0}), -EINVAL},
      {"count past capacity", Words({0x4D505349, 1, 2, 5, 1, 4, 1, 5, 1, 4, 2}), -EINVAL},
      {"capacity past the bound", Words({0x4D505349, kIspMetadataMaxEntries + 1, 0}), -EINVAL},
      {"count with no entries", Words({0x4D505349, 2, 1}), -EINVAL},
      {"entry header cut", Words({0x4D505349, 1, 1, 5, 1}), -EINVAL},
      {"size past the blob", Words({0x4D505349, 1, 1, 5, 1, 8, 1}), -EINVAL},
      {"size past the entry bound",
       Words({0x4D505349, 1, 1, 5, 0, kIspMetadataMaxEntryBytes + 1}), -EINVAL},
      {"size near 2^32", Words({0x4D505349, 1, 1, 5, 0, 0xFFFFFFFD, 0}), -EINVAL},
      {"size not whole elements", Words({0x4D505349, 1, 1, 5, 2, 4, 0}), -EINVAL},
      {"unknown type", Words({0x4D505349, 1, 1, 5, 9, 4, 0}), -EINVAL},
      {"bytes after the last entry", Words({0x4D505349, 1, 1, 5, 1, 4, 42, 0}), -EINVAL},
  };
  for (const Case& c : cases) {
    // A new list for each case, so nothing carries over from the one before; only the return value
    // is compared.
    std::vector<IspMetadataEntry> entries;
    EXPECT_EQ(decode_isp_metadata(c.bytes.data(), c.bytes.size(), &entries), c.expected) << c.what;
  }
}

}  // namespace
