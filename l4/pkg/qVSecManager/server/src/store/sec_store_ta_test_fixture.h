// Test fixture of the per-TA records: TA identities and records made up by
// number, and stores opened over the RPMB stand-in in this process or in a
// restarted one.
#ifndef QV_SEC_STORE_TA_TEST_FIXTURE_H
#define QV_SEC_STORE_TA_TEST_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sec_store_ta.h"
#include "sec_store_test_fixture.h"

namespace sec_store_ta_test {

inline TEE_UUID uuid(uint8_t n) {
  TEE_UUID u{};
  u.timeLow = 0x11223300u + n;
  u.timeMid = 0x4455;
  u.timeHiAndVersion = 0x6677;
  for (int i = 0; i < 8; ++i) u.clockSeqAndNode[i] = static_cast<uint8_t>(0x80 + i);
  return u;
}

inline Sec_ta_record record(const char *name, int32_t counter) {
  Sec_ta_record r{};
  std::snprintf(r.name, sizeof r.name, "%s", name);
  r.counter = counter;
  r.state = 7;
  for (int i = 0; i < 6; ++i) r.words[i] = 0xA0B0C0D0u + i;
  return r;
}

// Inside a store: the first frame type that still has a frame taken in
// its memory, or -1 when none has.
inline int taken_frame_type(Sec_store_tee &store) {
  for (int t = 0; t < sec_control::kFrameTypes; ++t)
    if (store.frames()->count(t) != 0) return t;
  return -1;
}

inline std::string hex(const void *p, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", static_cast<const uint8_t *>(p)[i]);
    out += b;
  }
  return out;
}

// A device that passes every call on; a test's normal world overrides the
// calls it plays a fault on.
class Forwarding_device : public Sec_store_device {
 public:
  explicit Forwarding_device(Sec_store_device &device) : device_(device) {}
  int bytes_of_block() override { return device_.bytes_of_block(); }
  int block_count() override { return device_.block_count(); }
  int read_blocks(uint32_t first, void *buf, uint32_t len) override { return device_.read_blocks(first, buf, len); }
  int write_blocks(uint32_t first, const void *buf, uint32_t len) override {
    return device_.write_blocks(first, buf, len);
  }
  int read_cp_blocks(uint32_t first, void *buf, uint32_t len) override {
    return device_.read_cp_blocks(first, buf, len);
  }
  int write_cp_blocks(uint32_t first, const void *buf, uint32_t len) override {
    return device_.write_cp_blocks(first, buf, len);
  }

 protected:
  Sec_store_device &device_;
};

constexpr long kTaInfoBlock = 292 * 256L;
constexpr long kBindInfoBlock = 317 * 256L;
constexpr long kBindDataBlock = 400 * 256L;

class SecStoreTaTest : public SecStoreFileTest {
 protected:
  // A new store over the backing file, as a restarted manager opens it.
  std::unique_ptr<Sec_store_tee> open_store() {
    auto store = std::make_unique<Sec_store_tee>(device_);
    EXPECT_EQ(store->open(), 0);
    return store;
  }
  // Runs body in a new process, as a restarted manager, on a store opened
  // over the device; 2 when the store does not open.
  static int in_restarted_store(const std::function<int(Sec_store_tee &)> &body) {
    return in_new_process([&body] {
      Sec_rpmb_util_device device;
      Sec_store_tee store(device);
      if (store.open() != 0) return 2;
      return body(store);
    });
  }
  // Starts every case of a table on a fresh device.
  void fresh_device() {
    reset_rpmb();
    std::error_code ignored;
    std::filesystem::remove_all(device_dir_, ignored);
  }
  // Every frame of every type free on the device: the control block's
  // counts and allocation bitmaps (bytes 4-115) all zero, deciphered by
  // openssl.
  void expect_no_frame_in_use() {
    EXPECT_EQ(xxd(188 * 256L + 4, 112), std::string(224, '0')) << "a frame stays taken in the control block";
  }
  // Puts raw bytes into a block of the device (as a damaged device holds
  // them).
  void patch(uint32_t block, size_t offset, const std::vector<uint8_t> &bytes) {
    std::vector<uint8_t> data(256);
    ASSERT_EQ(device_.read_cp_blocks(block, data.data(), 256), 0);
    std::memcpy(data.data() + offset, bytes.data(), bytes.size());
    ASSERT_EQ(device_.write_cp_blocks(block, data.data(), 256), 0);
  }
};

}  // namespace sec_store_ta_test

#endif
