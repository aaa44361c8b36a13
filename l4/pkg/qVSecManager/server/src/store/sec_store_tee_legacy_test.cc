// Named records, plain part access and bind-data ranges over the RPMB
// stand-in.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sec_store_tee_legacy.h"
#include "sec_store_test_fixture.h"

namespace {

// The record store's fixture: the RPMB stand-in over a device folder.
class SecRecordTest : public SecStoreFileTest {};

// `_l1_secmgr_info_tee_keypair`: 10 blocks at block 48.
TEST_F(SecRecordTest, NamedRecordIsCreatedAndKeepsItsData) {
  const char kPart[] = "_l1_secmgr_info_tee_keypair";
  // 2552 is the full payload of the part: 10 * 256 bytes less the 8-byte header.
  std::vector<uint8_t> data(2552);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
  {
    // This store is gone before the second one opens, so the length and bytes checked at the end
    // must come from the device.
    Sec_store_tee store(device_);
    ASSERT_EQ(store.open(), 0);
    auto record = Tee_store_manager::create(store, kPart);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->capacity(), 2552u);
    // Asking for the length formats the blank part, which is why the header is on the device
    // before any write: the magic 0x5361ABFF in little-endian order, then length 0.
    EXPECT_EQ(record->get_valid_data_len(), 0u);
    EXPECT_EQ(xxd(48 * 256, 8), "ffab615300000000");
    std::vector<uint8_t> big(2553);
    EXPECT_EQ(record->write_data(big.data(), 2553), 6);
    EXPECT_EQ(record->write_data(nullptr, 10), 1);
    EXPECT_EQ(record->write_data(data.data(), 100), 0);
    std::vector<uint8_t> back(101);
    // 101 bytes would fit the part but exceed the 100 that are valid.
    EXPECT_EQ(record->read_data(back.data(), 101), 4);
    EXPECT_EQ(record->write_data(data.data(), 2552), 0);
  }
  // f809 is 0x09f8, or 2552, in little-endian order.
  EXPECT_EQ(xxd(48 * 256, 8), "ffab6153f8090000");
  Sec_store_tee store(device_);
  ASSERT_EQ(store.open(), 0);
  auto record = Tee_store_manager::create(store, kPart);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->get_valid_data_len(), 2552u);
  std::vector<uint8_t> back(2552);
  ASSERT_EQ(record->read_data(back.data(), 2552), 0);
  EXPECT_EQ(back, data);
  EXPECT_EQ(Tee_store_manager::create(store, "_l1_no_such_part"), nullptr);
}

TEST_F(SecRecordTest, NamedRecordWriteFailureIsReported) {
  Sec_store_tee store(device_);
  ASSERT_EQ(store.open(), 0);
  auto record = Tee_store_manager::create(store, "_l1_secmgr_info_tee");
  ASSERT_NE(record, nullptr);
  // This call formats the part before the fault is armed. Otherwise the single failure would hit
  // the formatting write and write_data would return 2000 instead of 5.
  ASSERT_EQ(record->get_valid_data_len(), 0u);
  rpmb_test_fail_block(3, RPMB_TEST_WRITE, RPMB_TEST_FAIL_ONCE);
  const char text[] = "record";
  EXPECT_EQ(record->write_data(text, sizeof text), 5);
  // The failed write must leave the old header, with length 0, on the device.
  EXPECT_EQ(xxd(3 * 256, 8), "ffab615300000000");
  EXPECT_EQ(record->write_data(text, sizeof text), 0);
  // The length is 7 because sizeof counts the terminating zero of "record".
  EXPECT_EQ(xxd(3 * 256, 8), "ffab615307000000");
}

TEST_F(SecRecordTest, RecordsNeedAReadyStore) {
  // The block size is right, so open fails on the block count. By then the virtual parts have been
  // added, and it is the ready check that makes both create calls return nullptr.
  rpmb_test_set_geometry(256, 799);
  Sec_store_tee store(device_);
  EXPECT_EQ(store.open(), -1);
  EXPECT_EQ(Tee_store_manager::create(store, "_l1_secmgr_info_tee"), nullptr);
  EXPECT_EQ(Tee_store_legacy::create(store, "_l1_secmgr_info_tee"), nullptr);
}

TEST_F(SecRecordTest, PlainPartAccessMovesBytesAsTheyAre) {
  Sec_store_tee store(device_);
  ASSERT_EQ(store.open(), 0);
  auto part = Tee_store_legacy::create(store, "_l1_secmgr_info_tfw_cert");  // 8 blocks at 22
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->size(), 2048u);
  // The larger buffer has 9 blocks, so a length of 2049, one byte over the part, still lies within
  // it.
  std::vector<uint8_t> data(512, 0xC3), big(2304);
  EXPECT_EQ(part->write_data(big.data(), 2049), 6);
  EXPECT_EQ(part->read_data(big.data(), 2049), 4);
  EXPECT_EQ(part->write_data(data.data(), 0), 1);
  ASSERT_EQ(part->write_data(data.data(), 512), 0);
  // Plain access uses write_blocks rather than the write_cp_blocks path, and the raw device bytes
  // are expected to equal the data.
  EXPECT_EQ(raw_xxd(22 * 256, 2), "c3c3");
  std::vector<uint8_t> back(512);
  ASSERT_EQ(part->read_data(back.data(), 512), 0);
  EXPECT_EQ(back, data);
  // The 512 bytes cover blocks 22 and 23, so the fault strikes the second block of the write.
  rpmb_test_fail_block(23, RPMB_TEST_WRITE, RPMB_TEST_FAIL_ONCE);
  EXPECT_EQ(part->write_data(data.data(), 512), 5);
}

TEST_F(SecRecordTest, BindDataRangesAreTakenAndFreed) {
  Sec_store_tee store(device_);
  ASSERT_EQ(store.open(), 0);
  Sec_frame_manager *frames = store.frames();
  // Only the frame type differs from the next call, which does get a range.
  EXPECT_EQ(frames->find_data_entry(kFrameTaInfo, 0, 0, true), nullptr);
  auto first = frames->find_data_entry(kFrameBindData, 0, 0, true);
  auto second = frames->find_data_entry(kFrameBindData, 0, 0, true);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Each range is 4 blocks, or 1024 bytes, so the second one starts at 404.
  EXPECT_EQ(first->first(), 400u);
  EXPECT_EQ(second->first(), 404u);
  EXPECT_EQ(second->size(), 1024u);
  EXPECT_EQ(frames->zero_released_data(*second), -1) << "taken in memory";
  std::fill(second->data(), second->data() + 1024, 0xEE);
  // The whole range has been filled, so it is marked as overwritten; mark_dirty would not let an
  // unread range commit, as the last test shows.
  second->mark_overwritten();
  ASSERT_EQ(second->commit(), 0);
  // The data and the control block are committed separately, data first.
  ASSERT_EQ(frames->commit(), 0);
  // Each frame type has 28 bytes after the magic, and this is the group at index 3: a count of 2,
  // then a bitmap of 3 with bits 0 and 1 set for the two ranges.
  EXPECT_EQ(xxd(188 * 256 + 4 + 28 * 3, 8), "0200000003000000");
  EXPECT_EQ(xxd(404 * 256, 2), "eeee");

  // Blocks 396 to 399 end just before the first bind-data range, and block 800 lies beyond the
  // part; both must be refused.
  Secure_store_blocks_ref before_part(device_, 396, 4), past_part(device_, 800, 4);
  EXPECT_EQ(frames->zero_released_data(before_part), -1);
  EXPECT_EQ(frames->zero_released_data(past_part), -1);
  // Taken frames are not zeroed; named by no bind information, they are
  // given back, and zeroed once their free is on the device.
  EXPECT_EQ(frames->zero_released_data(*second), -1) << "taken";
  frames->give_back_unnamed();
  EXPECT_EQ(frames->zero_released_data(*second), -1) << "its free is not on the device yet";
  ASSERT_EQ(frames->commit(), 0);
  EXPECT_EQ(xxd(188 * 256 + 4 + 28 * 3, 8), "0000000000000000");
  ASSERT_EQ(frames->zero_released_data(*second), 0);
  ASSERT_EQ(second->commit(), 0);
  // 1024 zero bytes print as 2048 hex digits.
  EXPECT_EQ(xxd(404 * 256, 1024), std::string(2048, '0'));
}

// A range that was never read is not written back over the device's bytes.
TEST_F(SecRecordTest, UnreadRangeIsNeverWrittenBack) {
  Sec_store_tee store(device_);
  ASSERT_EQ(store.open(), 0);
  Secure_store_blocks_ref range(device_, 500, 1);
  std::vector<uint8_t> keep(256, 0x42);
  // The bytes are written through the device directly, so the range object has not read them.
  ASSERT_EQ(device_.write_cp_blocks(500, keep.data(), 256), 0);
  range.data()[0] = 1;
  range.mark_dirty();
  EXPECT_NE(range.commit(), 0);
  EXPECT_EQ(xxd(500 * 256, 2), "4242");
  // A refused commit does not make the range unusable: it can still be read.
  ASSERT_EQ(range.read(), 0);
}

}  // namespace
