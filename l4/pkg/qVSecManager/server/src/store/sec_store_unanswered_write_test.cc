// A write whose answer was lost may have landed: a TA's switch to a new
// bind-data frame or name entry that the device took without answering,
// then the same block's next write refused. Whatever the device may name
// stays that TA's: no other TA is given it, in this run or after restarts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "rpmb_emulator.h"
#include "sec_store_ta_test_fixture.h"

namespace {

using namespace sec_store_ta_test;

using Unanswered_write_test = SecStoreTaTest;

// The device behind a normal world that plays a fault on the next write of
// one block, once armed.
class Block_fault_device : public Sec_store_device {
 public:
  enum Fault {
    kAnswerLost,  // carried out, its answer dropped
    kWorn,        // refused by the device, from now on
    // Held back (not carried out), while another writer of the device
    // moves its write counter past it.
    kHeldWhileAnotherWrites,
  };
  Block_fault_device(Sec_store_device &device, uint32_t block) : device_(device), block_(block) {}
  void on_next_write(Fault fault) {
    armed_ = true;
    fault_ = fault;
  }
  int other_writer_failures() const { return other_writer_failures_; }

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
    if (first != block_ || !armed_) return device_.write_cp_blocks(first, buf, len);
    armed_ = false;
    switch (fault_) {
      case kAnswerLost:
        rpmb_test_device_fault(nw::RPMB_FAULT_HIDE_WRITE, 0);
        return device_.write_cp_blocks(first, buf, len);
      case kWorn:
        rpmb_test_device_fault(nw::RPMB_FAULT_REFUSE_BLOCK, block_);
        return device_.write_cp_blocks(first, buf, len);
      case kHeldWhileAnotherWrites: {
        rpmb_test_device_fault(nw::RPMB_FAULT_HOLD_WRITE, 0);
        const int rc = device_.write_cp_blocks(first, buf, len);
        // Block 3 of the information area: another user of the device.
        const std::vector<uint8_t> other(256, 0x5C);
        if (device_.write_blocks(3, other.data(), 256) != 0) ++other_writer_failures_;
        return rc;
      }
    }
    return -1;
  }

 private:
  Sec_store_device &device_;
  uint32_t block_;
  bool armed_ = false;
  Fault fault_ = kAnswerLost;
  int other_writer_failures_ = 0;
};

constexpr uint8_t kOthers[] = {1, 2, 3, 4};  // TA-information frames 0-3, bind information 0-3
constexpr uint8_t kMet = 9;                   // TA-information frame 4 (block 293), bind information 4 (block 318)

std::vector<uint8_t> bytes_of(uint8_t ta, int version) {
  std::vector<uint8_t> d(1024);
  for (size_t k = 0; k < d.size(); ++k) d[k] = uint8_t(ta * 31 + version * 7 + k);
  return d;
}
std::string name_of(uint8_t ta, int version) {
  return (ta == kMet ? "nine" : "ta-" + std::to_string(ta)) + (version ? "-" + std::to_string(version) : "");
}

// What each TA last had acknowledged (answered 0), and what the met TA may
// hold: any of the versions it sent, never another's.
struct Expected {
  int bytes[256] = {};
  int names[256] = {};
  std::vector<int> met_bytes{0}, met_names{0};
};

// Every TA reads what it may hold; 0 or a code naming what failed.
int check_all(Sec_store_ta &ta, const Expected &e) {
  std::vector<uint8_t> got(1024);
  uint32_t n = 0;
  Sec_ta_record record{};
  for (uint8_t t : kOthers) {
    if (ta.get_ta_bind_data(uuid(t), 0, 1024, got.data(), &n) != 0 || n != 1024) return 10 + t;
    if (got != bytes_of(t, e.bytes[t])) return 20 + t;  // another's bytes, or zeros
    if (ta.get_ta_info(uuid(t), &record) != 0 || name_of(t, e.names[t]) != record.name) return 30 + t;
  }
  if (ta.get_ta_bind_data(uuid(kMet), 0, 1024, got.data(), &n) != 0 || n != 1024) return 40;
  bool own = false;
  for (int v : e.met_bytes) own = own || got == bytes_of(kMet, v);
  if (!own) return 41;
  if (ta.get_ta_info(uuid(kMet), &record) != 0) return 42;
  own = false;
  for (int v : e.met_names) own = own || name_of(kMet, v) == record.name;
  return own ? 0 : 43;  // another's name, or none
}

// Each other TA rewrites its bytes and is renamed, honestly, each change
// answered 0; 0 or a code naming what failed.
int others_change(Sec_store_ta &ta, Expected *e, int version) {
  for (uint8_t t : kOthers) {
    const std::vector<uint8_t> d = bytes_of(t, version);
    if (ta.update_ta_bind_data(uuid(t), 0, d.data(), 0, 1024, false) != 0) return 50 + t;
    e->bytes[t] = version;
    Sec_ta_record r = record(name_of(t, version).c_str(), 1);
    if (ta.update_ta_info(uuid(t), &r, false) != 0) return 60 + t;
    e->names[t] = version;
  }
  return 0;
}

// The met TA's change: its bound data rewritten, or a rename (version v).
int rewrite_met(Sec_store_ta &ta, int v) {
  const std::vector<uint8_t> d = bytes_of(kMet, v);
  return ta.update_ta_bind_data(uuid(kMet), 0, d.data(), 0, 1024, false);
}
int rename_met(Sec_store_ta &ta, int v) {
  Sec_ta_record r = record(name_of(kMet, v).c_str(), 1);
  return ta.update_ta_info(uuid(kMet), &r, false);
}

// The met TA's switch lands on the device but its answer is lost (1015);
// the next write of the same block does not land: the block is worn, or
// the normal world holds the write while another writer moves the counter
// (so the held command can never land). Then every other TA rewrites and
// is renamed, twice. In the run, after a restart (with a healed device,
// where every TA changes again) and after a second restart (where the met
// TA is deleted): no TA reads another's bytes or name, no acknowledged
// data turns to zeros, the met TA keeps a name and bytes of its own, and
// every record deletes.
TEST_F(Unanswered_write_test, ASwitchThatLandedUnansweredKeepsWhatTheDeviceNames) {
  struct Case {
    const char *what;
    uint32_t block;  // the met TA's block that the switch writes
    std::function<int(Sec_store_ta &, int)> change;
    bool renames;
    Block_fault_device::Fault then;
  };
  const Case cases[] = {
      {"bound data, then a worn block", 318, rewrite_met, false, Block_fault_device::kWorn},
      {"bound data, then a held write", 318, rewrite_met, false, Block_fault_device::kHeldWhileAnotherWrites},
      {"a rename, then a worn block", 293, rename_met, true, Block_fault_device::kWorn},
      {"a rename, then a held write", 293, rename_met, true, Block_fault_device::kHeldWhileAnotherWrites},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fresh_device();
    Expected e;
    {
      Block_fault_device faults(device_, c.block);
      Sec_store_tee store(faults);
      ASSERT_EQ(store.open(), 0);
      Sec_store_ta ta(store);
      for (uint8_t t : {kOthers[0], kOthers[1], kOthers[2], kOthers[3], kMet}) {
        Sec_ta_record r = record(name_of(t, 0).c_str(), 1);
        ASSERT_EQ(ta.update_ta_info(uuid(t), &r, true), 0);
        ASSERT_EQ(ta.update_ta_bind_data(uuid(t), 0, bytes_of(t, 0).data(), 0, 1024, true), 0);
      }
      faults.on_next_write(Block_fault_device::kAnswerLost);
      EXPECT_EQ(c.change(ta, 1), 1015);
      faults.on_next_write(c.then);
      EXPECT_EQ(c.change(ta, 2), 1015);
      EXPECT_EQ(faults.other_writer_failures(), 0);
      (c.renames ? e.met_names : e.met_bytes) = {0, 1, 2};
      EXPECT_EQ(others_change(ta, &e, 1), 0);
      EXPECT_EQ(others_change(ta, &e, 2), 0);
      EXPECT_EQ(check_all(ta, e), 0);
    }
    reset_rpmb();
    EXPECT_EQ(in_restarted_store([&](Sec_store_tee &store) {
                Sec_store_ta ta(store);
                if (int rc = check_all(ta, e)) return rc;
                Expected now = e;
                if (c.change(ta, 3) != 0) return 70;
                (c.renames ? now.met_names : now.met_bytes) = {3};
                if (int rc = others_change(ta, &now, 3)) return rc;
                return check_all(ta, now) ? 71 : 0;
              }),
              0);
    for (uint8_t t : kOthers) e.bytes[t] = e.names[t] = 3;
    (c.renames ? e.met_names : e.met_bytes) = {3};
    EXPECT_EQ(in_restarted_store([&](Sec_store_tee &store) {
                Sec_store_ta ta(store);
                if (int rc = check_all(ta, e)) return rc;
                if (ta.delete_ta_info(uuid(kMet)) != 0) return 80;
                std::vector<uint8_t> got(1024);
                uint32_t n = 0;
                for (uint8_t t : kOthers) {
                  if (ta.get_ta_bind_data(uuid(t), 0, 1024, got.data(), &n) != 0 || got != bytes_of(t, 3)) return 81;
                  if (ta.delete_ta_info(uuid(t)) != 0) return 82;
                }
                return 0;
              }),
              0);
    expect_no_frame_in_use();
  }
}

// A bind-information frame that names a bind-data frame not in use (here
// written into the control block): the open clears the reference (the
// device's frame then names no data, 1010), and the frame it named goes to
// another TA without the first reading its bytes, in that run or the next;
// both delete cleanly.
TEST_F(Unanswered_write_test, AReferenceToAFreeBindDataFrameIsClearedAtOpen) {
  fresh_device();
  const std::vector<uint8_t> first(1024, 0x31), second(1024, 0x42);
  ASSERT_EQ(in_restarted_store([&](Sec_store_tee &store) {
              Sec_store_ta ta(store);
              if (ta.update_stored_counter(uuid(1), 1) != 0 || ta.update_stored_counter(uuid(2), 1) != 0) return 3;
              return ta.update_ta_bind_data(uuid(1), 0, first.data(), 0, 1024, true);  // bind data frame 0
            }),
            0);
  patch(188, 4 + 28 * 3, {0, 0, 0, 0, 0, 0, 0, 0});  // bind data: count 0, bit 0 clear
  const auto neither_reads_the_other = [&](Sec_store_ta &ta) {
    std::vector<uint8_t> got(1024);
    uint32_t n = 0;
    if (ta.get_ta_bind_data(uuid(1), 0, 1024, got.data(), &n) != 1010) return 10;
    if (ta.get_ta_bind_data(uuid(2), 0, 1024, got.data(), &n) != 0 || got != second) return 11;
    return 0;
  };
  EXPECT_EQ(in_restarted_store([&](Sec_store_tee &store) {
              Sec_store_ta ta(store);
              if (ta.update_ta_bind_data(uuid(2), 0, second.data(), 0, 1024, true) != 0) return 4;
              return neither_reads_the_other(ta);
            }),
            0);
  EXPECT_EQ(xxd(317 * 256L + 3, 4), "ffffffff") << "the cleared reference is written";
  EXPECT_EQ(in_restarted_store([&](Sec_store_tee &store) {
              Sec_store_ta ta(store);
              if (int rc = neither_reads_the_other(ta)) return rc;
              if (ta.delete_ta_info(uuid(1)) != 0) return 20;
              std::vector<uint8_t> got(1024);
              uint32_t n = 0;
              if (ta.get_ta_bind_data(uuid(2), 0, 1024, got.data(), &n) != 0 || got != second) return 21;
              return ta.delete_ta_info(uuid(2)) != 0 ? 22 : 0;
            }),
            0);
  expect_no_frame_in_use();
}

}  // namespace
