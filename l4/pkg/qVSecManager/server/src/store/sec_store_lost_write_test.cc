// Writes the normal world loses (a command dropped on its way to the device,
// or carried out with its answer dropped): each costs the operation that
// met it at most, never a frame for the rest of the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "rpmb_emulator.h"
#include "sec_store_ta_test_fixture.h"

namespace {

using namespace sec_store_ta_test;

// The device behind a normal world that loses one enciphered write in
// `every`, drawn from a fixed sequence (a loss at a fixed period would meet
// the same write of each operation): in turn, one dropped before the device
// (nothing written) and one the device carries out whose answer is dropped.
class Lossy_device : public Forwarding_device {
 public:
  using Forwarding_device::Forwarding_device;
  void lose_every(int every) { every_ = every; }

  int write_cp_blocks(uint32_t first, const void *buf, uint32_t len) override {
    if (every_ > 0 && draw_() % every_ == 0) {
      if (++lost_ % 2 == 1) return -EIO;
      rpmb_test_device_fault(nw::RPMB_FAULT_HIDE_WRITE, 0);
    }
    return device_.write_cp_blocks(first, buf, len);
  }

 private:
  int every_ = 0;
  std::minstd_rand draw_{86};
  long lost_ = 0;
};

constexpr uint8_t kTas = 6;

std::vector<uint8_t> bytes_of(uint8_t ta, int i, size_t len) {
  std::vector<uint8_t> d(len);
  for (size_t k = 0; k < len; ++k) d[k] = uint8_t(ta * 37 + i + k);
  return d;
}

// One write in ten lost over 1,000 mixed operations of six TAs (whole
// rewrites, writes at an offset, counter raises, renames; their answers
// are whatever the losses make them). Then the device is healthy again, in
// the same run: every TA's bound data is rewritten and read back, a new TA
// gets its first bound data, and after a restart each TA reads what it
// last wrote.
TEST_F(SecStoreTaTest, LostWritesRefuseNoFrameOnceTheDeviceIsHealthy) {
  fresh_device();
  Lossy_device lossy(device_);
  Sec_store_tee store(lossy);
  ASSERT_EQ(store.open(), 0);
  Sec_store_ta ta(store);
  for (uint8_t n = 1; n <= kTas; ++n) {
    Sec_ta_record r = record(("ta-" + std::to_string(n)).c_str(), 1);
    ASSERT_EQ(ta.update_ta_info(uuid(n), &r, true), 0);
    ASSERT_EQ(ta.update_ta_bind_data(uuid(n), 0, bytes_of(n, 0, 1024).data(), 0, 1024, true), 0);
  }
  lossy.lose_every(10);
  for (int i = 0; i < 1000; ++i) {
    const uint8_t n = uint8_t(1 + i % kTas);
    switch (i / kTas % 5) {
      case 0:
      case 1:
        ta.update_ta_bind_data(uuid(n), 0, bytes_of(n, i, 1024).data(), 0, 1024, false);
        break;
      case 2:
        ta.update_ta_bind_data(uuid(n), 0, bytes_of(n, i, 20).data(), 300, 20, false);
        break;
      case 3:
        ta.update_stored_counter(uuid(n), 1 + i);
        break;
      default: {
        Sec_ta_record r = record(("ta-" + std::to_string(n) + "-" + std::to_string(i)).c_str(), 1 + i);
        ta.update_ta_info(uuid(n), &r, false);
      }
    }
  }
  lossy.lose_every(0);
  std::vector<std::vector<uint8_t>> last(kTas + 1);
  for (uint8_t n = 1; n <= kTas; ++n) {
    SCOPED_TRACE("TA " + std::to_string(n));
    last[n] = bytes_of(n, 5000, 1024);
    ASSERT_EQ(ta.update_ta_bind_data(uuid(n), 0, last[n].data(), 0, 1024, false), 0);
    std::vector<uint8_t> got(1024);
    uint32_t len = 0;
    ASSERT_EQ(ta.get_ta_bind_data(uuid(n), 0, 1024, got.data(), &len), 0);
    EXPECT_EQ(got, last[n]);
  }
  constexpr uint8_t kNew = 20;
  const std::vector<uint8_t> fresh = bytes_of(kNew, 0, 300);
  ASSERT_EQ(ta.update_stored_counter(uuid(kNew), 1), 0);
  ASSERT_EQ(ta.update_ta_bind_data(uuid(kNew), 0, fresh.data(), 0, 300, true), 0);
  EXPECT_EQ(in_restarted_store([&](Sec_store_tee &restarted) {
              Sec_store_ta again(restarted);
              std::vector<uint8_t> got(1024);
              uint32_t len = 0;
              for (uint8_t n = 1; n <= kTas; ++n)
                if (again.get_ta_bind_data(uuid(n), 0, 1024, got.data(), &len) != 0 || got != last[n]) return 10 + n;
              if (again.get_ta_bind_data(uuid(kNew), 0, 1024, got.data(), &len) != 0 || len != 300 ||
                  !std::equal(fresh.begin(), fresh.end(), got.begin()))
                return 30;
              return 0;
            }),
            0);
}

// The device behind a normal world that loses every bound-data write (in
// turn dropped before the device and carried out with its answer dropped)
// until it heals.
class Data_losing_device : public Forwarding_device {
 public:
  using Forwarding_device::Forwarding_device;
  void lose_data(bool on) { on_ = on; }
  int lost() const { return lost_; }
  int write_cp_blocks(uint32_t first, const void *buf, uint32_t len) override {
    if (!on_ || first < 400) return device_.write_cp_blocks(first, buf, len);
    if (++lost_ % 2 == 1) return -EIO;
    rpmb_test_device_fault(nw::RPMB_FAULT_HIDE_WRITE, 0);
    device_.write_cp_blocks(first, buf, len);
    return -EIO;
  }

 private:
  bool on_ = false;
  int lost_ = 0;
};

// Every free bind-data frame loses one write: a rewrite and a first bound
// data each answer 1013 (every free frame failed; 1011 would say none was
// free). Then the normal world heals: in the same run the next rewrite and
// the first bound data succeed, over frames whose one write failed, and
// read back, in this run and after a restart.
TEST_F(SecStoreTaTest, AWriteLostOnEveryFreeFrameRefusesNoLaterWrite) {
  fresh_device();
  Sec_rpmb_util_device device;
  Data_losing_device losing(device);
  Sec_store_tee store(losing);
  ASSERT_EQ(store.open(), 0);
  Sec_store_ta ta(store);
  const std::vector<uint8_t> first = bytes_of(1, 0, 1024), mine = bytes_of(1, 1, 1024), theirs = bytes_of(2, 0, 300);
  ASSERT_EQ(ta.update_stored_counter(uuid(1), 1), 0);
  ASSERT_EQ(ta.update_stored_counter(uuid(2), 1), 0);
  ASSERT_EQ(ta.update_ta_bind_data(uuid(1), 0, first.data(), 0, 1024, true), 0);  // frame 0
  losing.lose_data(true);
  EXPECT_EQ(ta.update_ta_bind_data(uuid(1), 0, mine.data(), 0, 1024, false), 1013);
  EXPECT_EQ(losing.lost(), kBindDataFrames - 1) << "each free frame tried once";
  EXPECT_EQ(ta.update_ta_bind_data(uuid(2), 0, theirs.data(), 0, 300, true), 1013);
  losing.lose_data(false);
  ASSERT_EQ(ta.update_ta_bind_data(uuid(1), 0, mine.data(), 0, 1024, false), 0);
  ASSERT_EQ(ta.update_ta_bind_data(uuid(2), 0, theirs.data(), 0, 300, true), 0);
  const auto reads_back = [&](Sec_store_ta &t) {
    std::vector<uint8_t> got(1024);
    uint32_t n = 0;
    if (t.get_ta_bind_data(uuid(1), 0, 1024, got.data(), &n) != 0 || got != mine) return 3;
    if (t.get_ta_bind_data(uuid(2), 0, 1024, got.data(), &n) != 0 || n != 300 ||
        !std::equal(theirs.begin(), theirs.end(), got.begin()))
      return 4;
    return 0;
  };
  EXPECT_EQ(reads_back(ta), 0);
  EXPECT_EQ(in_restarted_store([&](Sec_store_tee &restarted) {
              Sec_store_ta again(restarted);
              return reads_back(again);
            }),
            0);
}

// A normal world that holds a bound-data write (not carried out, the call
// failed) and plays it in place of the next write to the same blocks, or
// carries it out and keeps a copy to play there later: the rewrite takes
// the next frame, and when another TA's data goes to the frame the held
// write was for, the device refuses the stale command (its counter is
// spent). No TA reads another's bytes, in this run or the next.
TEST_F(SecStoreTaTest, AHeldWriteNeverLandsInAnotherTasFrame) {
  for (uint32_t carried : {0u, 1u}) {
    SCOPED_TRACE(carried ? "carried out and kept" : "held");
    fresh_device();
    const std::vector<uint8_t> first(1024, 0x11), mine(1024, 0xA1), theirs(300, 0xB2);
    {
      auto store = open_store();
      Sec_store_ta ta(*store);
      ASSERT_EQ(ta.update_stored_counter(uuid(1), 1), 0);
      ASSERT_EQ(ta.update_stored_counter(uuid(2), 1), 0);
      ASSERT_EQ(ta.update_ta_bind_data(uuid(1), 0, first.data(), 0, 1024, true), 0);  // frame 0
      ASSERT_EQ(rpmb_test_device_fault(nw::RPMB_FAULT_HOLD_WRITE, carried), 0);
      ASSERT_EQ(ta.update_ta_bind_data(uuid(1), 0, mine.data(), 0, 1024, false), 0);  // frame 1 met the hold
      // Frame 0, then frame 1 again: the one the held command was for.
      ASSERT_EQ(ta.update_ta_bind_data(uuid(2), 0, theirs.data(), 0, 300, true), 0);
      ASSERT_EQ(ta.update_ta_bind_data(uuid(2), 1, theirs.data(), 0, 300, true), 0);
      std::vector<uint8_t> got(1024);
      uint32_t n = 0;
      ASSERT_EQ(ta.get_ta_bind_data(uuid(1), 0, 1024, got.data(), &n), 0);
      EXPECT_EQ(got, mine);
      for (uint32_t slot : {0u, 1u}) {
        ASSERT_EQ(ta.get_ta_bind_data(uuid(2), slot, 1024, got.data(), &n), 0);
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + n), theirs) << slot;
      }
    }
    EXPECT_EQ(in_restarted_store([&](Sec_store_tee &store) {
                Sec_store_ta ta(store);
                std::vector<uint8_t> got(1024);
                uint32_t n = 0;
                if (ta.get_ta_bind_data(uuid(1), 0, 1024, got.data(), &n) != 0 || got != mine) return 3;
                for (uint32_t slot : {0u, 1u})
                  if (ta.get_ta_bind_data(uuid(2), slot, 1024, got.data(), &n) != 0 ||
                      std::vector<uint8_t>(got.begin(), got.begin() + n) != theirs)
                    return 4 + int(slot);
                return 0;
              }),
              0);
  }
}

}  // namespace
