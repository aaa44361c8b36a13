// A write whose answer was lost may have landed: a TA's switch to a new
// bind-data frame or name entry that the device took without answering,
// then the same block's next write refused. Whatever the device may name
// stays that TA's: no other TA is given it, in this run or after restarts.
#include <gtest/gtest.h>

#include <algorithm>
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
// a block, once armed.
class Block_fault_device : public Forwarding_device {
 public:
  enum Fault {
    kAnswerLost,  // carried out, its answer dropped
    kWorn,        // refused by the device, from now on
    // Held back (not carried out), while another writer of the device
    // moves its write counter past it.
    kHeldWhileAnotherWrites,
  };
  using Forwarding_device::Forwarding_device;
  void on_next_write(uint32_t block, Fault fault) {
    armed_ = true;
    block_ = block;
    fault_ = fault;
  }
  int other_writer_failures() const { return other_writer_failures_; }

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
  uint32_t block_ = 0;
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

// The met TA's changes (version v): its bound data rewritten or first
// written, a rename, its record made.
int rewrite_met(Sec_store_ta &ta, int v) {
  const std::vector<uint8_t> d = bytes_of(kMet, v);
  return ta.update_ta_bind_data(uuid(kMet), 0, d.data(), 0, 1024, false);
}
int first_data_met(Sec_store_ta &ta, int v) {
  const std::vector<uint8_t> d = bytes_of(kMet, v);
  return ta.update_ta_bind_data(uuid(kMet), 0, d.data(), 0, 1024, true);
}
int rename_met(Sec_store_ta &ta, int v) {
  Sec_ta_record r = record(name_of(kMet, v).c_str(), 1);
  return ta.update_ta_info(uuid(kMet), &r, false);
}
int create_met(Sec_store_ta &ta, int v) {
  Sec_ta_record r = record(name_of(kMet, v).c_str(), 1);
  return ta.update_ta_info(uuid(kMet), &r, true);
}
constexpr uint32_t kMetsRecord = 293, kMetsBindInfo = 318;

// One change of the met TA whose write of a block meets a fault.
struct Faulted_change {
  uint32_t block;
  Block_fault_device::Fault fault;
  std::function<int(Sec_store_ta &, int)> change;
};

// The met TA's switch to a new bind-data frame or name entry lands on the
// device but its answer is lost (1015); the next write of the same block
// does not land: the block is worn, or the normal world holds the write
// while another writer moves the counter (so the held command can never
// land). Then every other TA rewrites and is renamed, twice. In the run, after a
// restart (with a healed device, where every TA changes again) and after
// a second restart (where the met TA is deleted): no TA reads another's
// bytes or name, no acknowledged data turns to zeros, the met TA keeps a
// name and bytes of its own, and every record deletes.
TEST_F(Unanswered_write_test, AWriteThatLandedUnansweredKeepsWhatTheDeviceNames) {
  using F = Block_fault_device;
  struct Case {
    const char *what;
    Faulted_change lost, refused;
    std::vector<int> met_bytes, met_names;         // what the met TA may hold after them
    std::function<int(Sec_store_ta &, int)> heal;  // its change once the device is healthy
    bool heal_renames;
    // From the lost write on, the normal world answers each read of the
    // block with one it recorded earlier, so it is never read back.
    bool reads_replayed = false;
  };
  const Case cases[] = {
      {"bound data switched, then a worn block", {kMetsBindInfo, F::kAnswerLost, rewrite_met},
       {kMetsBindInfo, F::kWorn, rewrite_met}, {0, 1, 2}, {0}, rewrite_met, false},
      {"bound data switched, then a held write", {kMetsBindInfo, F::kAnswerLost, rewrite_met},
       {kMetsBindInfo, F::kHeldWhileAnotherWrites, rewrite_met}, {0, 1, 2}, {0}, rewrite_met, false},
      {"a name switched, then a worn block", {kMetsRecord, F::kAnswerLost, rename_met},
       {kMetsRecord, F::kWorn, rename_met}, {0}, {0, 1, 2}, rename_met, true},
      {"a name switched, then a held write", {kMetsRecord, F::kAnswerLost, rename_met},
       {kMetsRecord, F::kHeldWhileAnotherWrites, rename_met}, {0}, {0, 1, 2}, rename_met, true},
      {"bound data switched, then a worn block never read back", {kMetsBindInfo, F::kAnswerLost, rewrite_met},
       {kMetsBindInfo, F::kWorn, rewrite_met}, {0, 1, 2}, {0}, rewrite_met, false, true},
      {"a name switched, then a worn block never read back", {kMetsRecord, F::kAnswerLost, rename_met},
       {kMetsRecord, F::kWorn, rename_met}, {0}, {0, 1, 2}, rename_met, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fresh_device();
    Expected e;
    {
      Block_fault_device faults(device_);
      Sec_store_tee store(faults);
      ASSERT_EQ(store.open(), 0);
      Sec_store_ta ta(store);
      if (c.reads_replayed) {
        ASSERT_EQ(rpmb_test_device_fault(nw::RPMB_FAULT_RECORD_READS, 0), 0);
      }
      for (uint8_t t : kOthers) {
        Sec_ta_record r = record(name_of(t, 0).c_str(), 1);
        ASSERT_EQ(ta.update_ta_info(uuid(t), &r, true), 0);
        ASSERT_EQ(ta.update_ta_bind_data(uuid(t), 0, bytes_of(t, 0).data(), 0, 1024, true), 0);
      }
      ASSERT_EQ(create_met(ta, 0), 0);
      ASSERT_EQ(first_data_met(ta, 0), 0);
      faults.on_next_write(c.lost.block, c.lost.fault);
      EXPECT_EQ(c.lost.change(ta, 1), 1015);
      if (c.reads_replayed) {
        ASSERT_EQ(rpmb_test_device_fault(nw::RPMB_FAULT_REPLAY_RECORDED, c.lost.block), 0);
      }
      faults.on_next_write(c.refused.block, c.refused.fault);
      EXPECT_EQ(c.refused.change(ta, 2), 1015);
      EXPECT_EQ(faults.other_writer_failures(), 0);
      e.met_bytes = c.met_bytes;
      e.met_names = c.met_names;
      EXPECT_EQ(others_change(ta, &e, 1), 0);
      EXPECT_EQ(others_change(ta, &e, 2), 0);
      EXPECT_EQ(check_all(ta, e), 0);
    }
    reset_rpmb();
    EXPECT_EQ(in_restarted_store([&](Sec_store_tee &store) {
                Sec_store_ta ta(store);
                if (int rc = check_all(ta, e)) return rc;
                Expected now = e;
                if (c.heal(ta, 3) != 0) return 70;
                (c.heal_renames ? now.met_names : now.met_bytes) = {3};
                if (int rc = others_change(ta, &now, 3)) return rc;
                return check_all(ta, now) ? 71 : 0;
              }),
              0);
    for (uint8_t t : kOthers) e.bytes[t] = e.names[t] = 3;
    (c.heal_renames ? e.met_names : e.met_bytes) = {3};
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
// TA's bound data then names no frame, 1010), and the frame it named goes to
// no other TA while the device may still name it: when the device refuses
// the clean-up (its block worn in that run), another TA's first bound data
// goes elsewhere. In that run and the next, neither TA reads the other's
// bytes, and every record deletes.
TEST_F(Unanswered_write_test, AReferenceToAFreeBindDataFrameIsClearedAtOpen) {
  struct Case {
    const char *what;
    bool cleanup_refused;
  };
  const Case cases[] = {{"the clean-up written", false}, {"the clean-up refused", true}};
  const std::vector<uint8_t> first(1024, 0x31), second(1024, 0x42);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fresh_device();
    // TA 1: bind information 0 (block 317) and bind data 0; TAs 3-5 fill
    // block 317, so TA 2's bind information goes to block 318.
    ASSERT_EQ(in_restarted_store([&](Sec_store_tee &store) {
                Sec_store_ta ta(store);
                for (uint8_t t : {1, 3, 4, 5}) {
                  if (ta.update_stored_counter(uuid(t), 1) != 0) return 3;
                  if (ta.update_ta_bind_data(uuid(t), 0, first.data(), 0, 1024, true) != 0) return 4;
                }
                return ta.update_stored_counter(uuid(2), 1) != 0 ? 5 : 0;
              }),
              0);
    patch(188, 4 + 28 * 3, {3, 0, 0, 0, 0x0E, 0, 0, 0});  // bind data: count 3, bit 0 clear
    const auto neither_reads_the_other = [&](Sec_store_ta &ta) {
      std::vector<uint8_t> got(1024);
      uint32_t n = 0;
      if (ta.get_ta_bind_data(uuid(1), 0, 1024, got.data(), &n) != 1010) return 10;
      if (ta.get_ta_bind_data(uuid(2), 0, 1024, got.data(), &n) != 0 || got != second) return 11;
      return 0;
    };
    EXPECT_EQ(in_new_process([&] {
                if (c.cleanup_refused) rpmb_test_fail_block(317, RPMB_TEST_WRITE, RPMB_TEST_FAIL_ALWAYS);
                Sec_rpmb_util_device device;
                Sec_store_tee store(device);
                if (store.open() != 0) return 2;
                Sec_store_ta ta(store);
                if (ta.update_ta_bind_data(uuid(2), 0, second.data(), 0, 1024, true) != 0) return 4;
                return neither_reads_the_other(ta);
              }),
              0);
    EXPECT_EQ(in_restarted_store([&](Sec_store_tee &store) {
                Sec_store_ta ta(store);
                if (int rc = neither_reads_the_other(ta)) return rc;
                if (ta.delete_ta_info(uuid(1)) != 0) return 20;
                std::vector<uint8_t> got(1024);
                uint32_t n = 0;
                if (ta.get_ta_bind_data(uuid(2), 0, 1024, got.data(), &n) != 0 || got != second) return 21;
                for (uint8_t t : {2, 3, 4, 5})
                  if (ta.delete_ta_info(uuid(t)) != 0) return 22;
                return 0;
              }),
              0);
    EXPECT_EQ(xxd(317 * 256L, 64), std::string(128, '0')) << "bind information 0 cleared on the device";
    expect_no_frame_in_use();
  }
}

// A bind-data frame that two bind informations name (as a device an
// earlier fault left it): while one still names it, the other TA's rewrite
// and delete neither zero nor free it, and no third TA is given it; the
// TA that still names it reads the same bytes throughout, in this run and
// after a restart, until it deletes.
TEST_F(Unanswered_write_test, ADataFrameStillNamedIsNeitherZeroedNorFreed) {
  fresh_device();
  const std::vector<uint8_t> first(1024, 0x31), other(1024, 0x42), later(1024, 0x53), third(300, 0x64);
  ASSERT_EQ(in_restarted_store([&](Sec_store_tee &store) {
              Sec_store_ta ta(store);
              if (ta.update_stored_counter(uuid(1), 1) != 0 || ta.update_stored_counter(uuid(2), 1) != 0) return 3;
              if (ta.update_ta_bind_data(uuid(1), 0, first.data(), 0, 1024, true) != 0) return 4;  // data 0
              return ta.update_ta_bind_data(uuid(2), 0, other.data(), 0, 1024, true) != 0 ? 5 : 0;   // data 1
            }),
            0);
  patch(317, 64 + 3, {0, 0, 0, 0});  // TA 2's bind information names data 0 too
  const auto second_reads_first = [&](Sec_store_ta &ta) {
    std::vector<uint8_t> got(1024);
    uint32_t n = 0;
    return ta.get_ta_bind_data(uuid(2), 0, 1024, got.data(), &n) == 0 && got == first;
  };
  EXPECT_EQ(in_restarted_store([&](Sec_store_tee &store) {
              Sec_store_ta ta(store);
              if (!second_reads_first(ta)) return 10;
              if (ta.update_ta_bind_data(uuid(1), 0, later.data(), 0, 1024, false) != 0) return 11;
              if (!second_reads_first(ta)) return 12;
              if (ta.delete_ta_info(uuid(1)) != 0) return 13;
              if (!second_reads_first(ta)) return 14;
              if (ta.update_stored_counter(uuid(3), 1) != 0) return 15;
              for (uint32_t slot : {0u, 1u})
                if (ta.update_ta_bind_data(uuid(3), slot, third.data(), 0, 300, true) != 0) return 16;
              return second_reads_first(ta) ? 0 : 17;
            }),
            0);
  EXPECT_EQ(in_restarted_store([&](Sec_store_tee &store) {
              Sec_store_ta ta(store);
              if (!second_reads_first(ta)) return 20;
              std::vector<uint8_t> got(1024);
              uint32_t n = 0;
              for (uint32_t slot : {0u, 1u})
                if (ta.get_ta_bind_data(uuid(3), slot, 1024, got.data(), &n) != 0 || n != 300 ||
                    !std::equal(third.begin(), third.end(), got.begin()))
                  return 21;
              if (ta.delete_ta_info(uuid(2)) != 0 || ta.delete_ta_info(uuid(3)) != 0) return 22;
              return 0;
            }),
            0);
  expect_no_frame_in_use();
}

}  // namespace
