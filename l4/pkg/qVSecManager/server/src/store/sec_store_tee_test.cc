// The record store over the RPMB stand-in, its stored layout deciphered
// with the openssl tool.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sec_store_tee.h"
#include "sec_store_test_fixture.h"

namespace {

bool log_has_write() {
  const std::string log = rpmb_test_call_log();
  return log.find("write") != std::string::npos;
}

class SecStoreTeeTest : public SecStoreFileTest {
 protected:
  // Puts bytes into a block as the store reads it (enciphered).
  void put_block(uint32_t block, const std::vector<uint8_t> &bytes) {
    ASSERT_EQ(device_.write_cp_blocks(block, bytes.data(), bytes.size()), 0);
  }
};

TEST_F(SecStoreTeeTest, FreshDeviceGetsAControlBlock) {
  Sec_store_tee store(device_);
  ASSERT_EQ(store.open(), 0);
  EXPECT_TRUE(store.ready());
  EXPECT_EQ(xxd(188 * 256, 256), "6d48c952" + std::string(504, '0'));
  EXPECT_EQ(store.part_first_block("_l1_secmgr_ctrl_tainfo"), 292);
  EXPECT_EQ(store.part_block_count("l1_virtual_secmgr_ctrl"), 612);
  EXPECT_EQ(store.part_first_block("_l1_secmgr_ctrl_tainf"), -1);
}

// Frames of type 1 at bits 0 and 1, committed, then loaded by a new process.
TEST_F(SecStoreTeeTest, AllocatedFramesSurviveARestart) {
  {
    Sec_store_tee store(device_);
    ASSERT_EQ(store.open(), 0);
    Sec_frame_manager *frames = store.frames();
    ASSERT_NE(frames, nullptr);
    for (int i = 0; i < 2; ++i) {
      Sec_frame *frame = frames->allocate(kFrameTaInfo);
      ASSERT_NE(frame, nullptr);
      frame->bytes[16] = 0xFF;  // a frame in use is never all zeros (no name: 0xFFFF)
    }
    frames->keep_staged(true);
    ASSERT_EQ(frames->commit(), 0);
  }
  EXPECT_EQ(xxd(188 * 256 + 32, 8), "0200000003000000");
  EXPECT_EQ(in_new_process([] {
              Sec_rpmb_util_device device;
              Sec_store_tee store(device);
              if (store.open() != 0) return 2;
              const auto &list = store.frames()->in_use(kFrameTaInfo);
              if (list.size() != 2) return 3;
              int want = 0;
              for (const auto &frame : list) {
                if (frame->index != want || frame->block->number != 292 ||
                    frame->bytes != frame->block->data.data() + 64 * want)
                  return 4;
                ++want;
              }
              return store.frames()->count(kFrameTaInfo) == 2 ? 0 : 5;
            }),
            0);
}

// A frame marked in use whose bytes are all zeros (its removal reached the
// frames but not the control block) is free again after the next open.
TEST_F(SecStoreTeeTest, ZeroFramesMarkedInUseAreReleasedAtOpen) {
  {
    Sec_store_tee store(device_);
    ASSERT_EQ(store.open(), 0);
    ASSERT_NE(store.frames()->allocate(kFrameName), nullptr);
    ASSERT_NE(store.frames()->allocate(kFrameTaInfo), nullptr);
    store.frames()->keep_staged(true);
    ASSERT_EQ(store.frames()->commit(), 0);
  }
  EXPECT_EQ(xxd(188 * 256 + 4, 8), "0100000001000000");
  EXPECT_EQ(in_new_process([] {
              Sec_rpmb_util_device device;
              Sec_store_tee store(device);
              if (store.open() != 0) return 2;
              return store.frames()->count(kFrameName) == 0 && store.frames()->count(kFrameTaInfo) == 0 ? 0 : 3;
            }),
            0);
  EXPECT_EQ(xxd(188 * 256 + 4, 8), "0000000000000000");
  EXPECT_EQ(xxd(188 * 256 + 32, 8), "0000000000000000");
}

// Every device the store must not use leaves it not ready and the device
// unwritten.
TEST_F(SecStoreTeeTest, UnusableDevicesLeaveTheStoreNotReady) {
  struct Case {
    const char *what;
    void (*setup)();
  };
  const Case cases[] = {
      {"799 blocks", [] { rpmb_test_set_geometry(256, 799); }},
      {"512-byte blocks", [] { rpmb_test_set_geometry(512, 1024); }},
      {"block 188 unreadable", [] { rpmb_test_fail_block(188, RPMB_TEST_READ, RPMB_TEST_FAIL_ALWAYS); }},
      {"device busy", [] { rpmb_test_set_open_mode(RPMB_TEST_OPEN_BUSY); }},
      {"device failing", [] { rpmb_test_set_open_mode(RPMB_TEST_OPEN_FAIL); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    reset_rpmb();
    c.setup();
    Sec_store_tee store(device_);
    EXPECT_EQ(store.open(), -1);
    EXPECT_FALSE(store.ready());
    EXPECT_EQ(store.frames(), nullptr);
    EXPECT_FALSE(log_has_write()) << rpmb_test_call_log();
  }
}

// A control block with a wrong magic but other content is not wiped.
TEST_F(SecStoreTeeTest, DamagedControlBlockIsLeftAlone) {
  std::vector<uint8_t> damaged(256, 0);
  damaged[0] = 0x6D;
  damaged[1] = 0x48;
  damaged[2] = 0xC9;
  damaged[3] = 0x53;
  damaged[36] = 0x03;
  put_block(188, damaged);
  const auto before = file_bytes();
  rpmb_test_clear_log();
  Sec_store_tee store(device_);
  EXPECT_EQ(store.open(), -1);
  EXPECT_FALSE(log_has_write()) << rpmb_test_call_log();
  EXPECT_EQ(file_bytes(), before);
}

// Bitmap bits past a type's frames (TA and bind information: 100) name no
// frame: the load takes none of them, and they never become frames.
TEST_F(SecStoreTeeTest, BitmapBitsPastTheFramesAreIgnored) {
  std::vector<uint8_t> control(256, 0);
  control[0] = 0x6D;
  control[1] = 0x48;
  control[2] = 0xC9;
  control[3] = 0x52;
  control[36 + 12] = 0x10;   // type 1, bit 100
  control[36 + 23] = 0x80;   // type 1, bit 191
  control[64 + 12] = 0x10;   // type 2, bit 100
  put_block(188, control);
  Sec_store_tee store(device_);
  ASSERT_EQ(store.open(), 0);
  EXPECT_TRUE(store.frames()->in_use(kFrameTaInfo).empty());
  EXPECT_TRUE(store.frames()->in_use(kFrameBindInfo).empty());
  EXPECT_EQ(store.frames()->find(kFrameTaInfo, 100), nullptr);
  Sec_frame *frame = store.frames()->allocate(kFrameTaInfo);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->index, 0);
}

TEST_F(SecStoreTeeTest, UnreadableFrameBlockFailsTheLoad) {
  {
    Sec_store_tee store(device_);
    ASSERT_EQ(store.open(), 0);
    // A TA-information frame (block 292): the open keeps it whatever it
    // names.
    Sec_frame *frame = store.frames()->allocate(kFrameTaInfo);
    ASSERT_NE(frame, nullptr);
    frame->bytes[0] = 0x11;  // its UUID
    store.frames()->keep_staged(true);
    ASSERT_EQ(store.frames()->commit(), 0);
  }
  rpmb_test_fail_block(292, RPMB_TEST_READ, RPMB_TEST_FAIL_ONCE);
  rpmb_test_clear_log();
  Sec_store_tee store(device_);
  EXPECT_EQ(store.open(), -1);
  EXPECT_FALSE(log_has_write());
  EXPECT_EQ(store.open(), 0);  // the device reads again
  EXPECT_EQ(store.frames()->in_use(kFrameTaInfo).size(), 1u);
}

TEST_F(SecStoreTeeTest, StagingThenDroppingLeavesTheFileAsItWas) {
  Sec_store_tee store(device_);
  ASSERT_EQ(store.open(), 0);
  Sec_frame_manager *frames = store.frames();
  ASSERT_NE(frames->allocate(kFrameName), nullptr);
  frames->keep_staged(true);
  ASSERT_EQ(frames->commit(), 0);
  const auto snapshot = file_bytes();
  Sec_frame *frame = frames->allocate(kFrameName);
  ASSERT_NE(frame, nullptr);
  std::memset(frame->bytes, 0x5A, frame->size);
  frames->drop_staged();
  ASSERT_EQ(frames->commit(), 0);
  EXPECT_EQ(file_bytes(), snapshot);
  EXPECT_EQ(frames->count(kFrameName), 1u);
}

TEST_F(SecStoreTeeTest, FramesRunOutAtTheirTypesLimit) {
  Sec_store_tee store(device_);
  ASSERT_EQ(store.open(), 0);
  Sec_frame_manager *frames = store.frames();
  const struct {
    int type, frames;
  } cases[] = {{kFrameTaInfo, 100}, {kFrameName, 192}, {kFrameBindInfo, 100}};
  for (const auto &c : cases) {
    for (int i = 0; i < c.frames; ++i) ASSERT_NE(frames->allocate(c.type), nullptr) << c.type << " " << i;
    EXPECT_EQ(frames->allocate(c.type), nullptr) << c.type;
    frames->keep_staged(true);
    EXPECT_EQ(frames->count(c.type), static_cast<uint32_t>(c.frames));
  }
  ASSERT_EQ(frames->commit(), 0);
}

// A failed write keeps its blocks dirty; the next commit writes them.
TEST_F(SecStoreTeeTest, FailedCommitKeepsBlocksDirty) {
  Sec_store_tee store(device_);
  ASSERT_EQ(store.open(), 0);
  Sec_frame_manager *frames = store.frames();
  ASSERT_NE(frames->allocate(kFrameTaInfo), nullptr);
  frames->keep_staged(true);
  rpmb_test_fail_block(188, RPMB_TEST_WRITE, RPMB_TEST_FAIL_ONCE);
  EXPECT_EQ(frames->commit(), -1);
  EXPECT_EQ(xxd(188 * 256 + 32, 8), "0000000000000000");
  EXPECT_EQ(frames->commit(), 0);
  EXPECT_EQ(xxd(188 * 256 + 32, 8), "0100000001000000");
}

// A failed re-creation of the control block is written by the next open.
TEST_F(SecStoreTeeTest, ControlBlockWriteFailureIsRetriedByTheNextOpen) {
  rpmb_test_fail_block(188, RPMB_TEST_WRITE, RPMB_TEST_FAIL_ONCE);
  Sec_store_tee store(device_);
  EXPECT_EQ(store.open(), -1);
  EXPECT_EQ(xxd(188 * 256, 4), "00000000");
  EXPECT_EQ(store.open(), 0);
  EXPECT_EQ(xxd(188 * 256, 4), "6d48c952");
}

TEST_F(SecStoreTeeTest, ResetBlocksZeroesTheRangeAndReportsFailure) {
  Sec_store_tee store(device_);
  ASSERT_EQ(store.open(), 0);
  put_block(400, std::vector<uint8_t>(40 * 256, 0x77));
  EXPECT_EQ(store.reset_blocks(400, 40), 0);
  EXPECT_EQ(xxd(400 * 256, 40 * 256), std::string(40 * 512, '0'));
  rpmb_test_fail_block(437, RPMB_TEST_WRITE, RPMB_TEST_FAIL_ONCE);
  EXPECT_EQ(store.reset_blocks(400, 40), -1);
}

// The device as the RPMB library shows it within one connection: a write
// whose answer it could not check is sent again, unchanged, before the next
// write, and lands then; reads answer what the blocks hold.
class Resending_device : public Sec_store_device {
 public:
  using Block = std::array<uint8_t, 256>;
  void fail_next_write() { fail_next_ = true; }
  Block &block(uint32_t n) { return blocks_[n]; }

  int bytes_of_block() override { return 256; }
  int block_count() override { return 1024; }
  int read_blocks(uint32_t first, void *buf, uint32_t len) override { return read_cp_blocks(first, buf, len); }
  int write_blocks(uint32_t first, const void *buf, uint32_t len) override { return write_cp_blocks(first, buf, len); }
  int read_cp_blocks(uint32_t first, void *buf, uint32_t len) override {
    if (len != 256) return -EINVAL;
    std::memcpy(buf, blocks_[first].data(), 256);
    return 0;
  }
  int write_cp_blocks(uint32_t first, const void *buf, uint32_t len) override {
    if (len != 256) return -EINVAL;
    if (pending_) blocks_[pending_at_] = pending_bytes_;
    pending_ = false;
    Block bytes;
    std::memcpy(bytes.data(), buf, 256);
    if (fail_next_) {
      fail_next_ = false;
      pending_ = true;
      pending_at_ = first;
      pending_bytes_ = bytes;
      return -EIO;
    }
    blocks_[first] = bytes;
    return 0;
  }

 private:
  std::map<uint32_t, Block> blocks_;
  bool fail_next_ = false, pending_ = false;
  uint32_t pending_at_ = 0;
  Block pending_bytes_{};
};

// Every content the device may hold of a cached block.
std::vector<Resending_device::Block> device_copies(const Sec_cached_block &block) {
  std::vector<Resending_device::Block> out;
  block.for_each_device_copy([&out](const Resending_device::Block &bytes) { out.push_back(bytes); });
  return out;
}

// A write without a checked answer stays a content the device may hold
// until it can no longer land: a read back before a later write is
// answered does not settle it (it lands with that write), one after does.
TEST(SecBlockCacheTest, AnUnansweredWriteIsSettledOnlyOnceALaterOneIsAnswered) {
  Resending_device device;
  Sec_block_cache cache(device);
  const Resending_device::Block before{}, sent = [] {
    Resending_device::Block b{};
    b.fill(0xA5);
    return b;
  }();
  Sec_cached_block *x = cache.get_for_read(300);
  ASSERT_NE(x, nullptr);
  x->data = sent;
  x->mark();
  device.fail_next_write();
  const auto any_take = [](int, int) { return true; };
  ASSERT_EQ(cache.commit(any_take), -1);
  cache.settle();
  EXPECT_EQ(device_copies(*x), (std::vector<Resending_device::Block>{before, sent}));
  Sec_cached_block *y = cache.get_for_read(301);
  ASSERT_NE(y, nullptr);
  y->data.fill(0x11);
  y->mark();
  x->held = true;  // another operation's commit
  ASSERT_EQ(cache.commit(any_take), 0);
  EXPECT_EQ(device.block(300), sent) << "the unanswered write landed with the next one";
  cache.settle();
  EXPECT_EQ(device_copies(*x), (std::vector<Resending_device::Block>{sent}));
}

}  // namespace
