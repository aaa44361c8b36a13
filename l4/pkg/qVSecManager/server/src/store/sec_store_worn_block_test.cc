// A block the device refuses for good (a worn block) under one TA's change:
// that change fails, every other TA's reads and writes go on in the same run
// and after a restart, and no TA is given another's frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sec_store_ta_test_fixture.h"

namespace {

using namespace sec_store_ta_test;

using Worn_block_test = SecStoreTaTest;

constexpr uint8_t kOthers[] = {1, 2, 3, 4};  // TA-information frames 0-3: block 292
constexpr uint8_t kMet = 9;                   // the TA whose change meets the worn block

// Every other TA's counter read, raise and read back, `rounds` times; 0 or
// a code naming the first that failed.
int serve_others(Sec_store_ta &ta, int32_t from, int rounds) {
  for (int r = 0; r < rounds; ++r) {
    for (uint8_t n : kOthers) {
      int32_t counter = -1;
      if (ta.get_stored_counter(uuid(n), &counter) != 0) return 100 + 10 * r + n;
      if (counter != from + r) return 200 + 10 * r + n;
      if (ta.update_stored_counter(uuid(n), from + r + 1) != 0) return 300 + 10 * r + n;
      if (ta.get_stored_counter(uuid(n), &counter) != 0 || counter != from + r + 1) return 400 + 10 * r + n;
    }
  }
  return 0;
}

// The TAs of kOthers from `first` to `last` at counter 1, TAs 1 and 2
// named (name entries 0 and 1 fill block 196, so the next name entry lies
// in block 197).
int make_others(Sec_store_ta &ta, uint8_t first, uint8_t last) {
  for (uint8_t n = first; n <= last; ++n) {
    Sec_ta_record r = record(n <= 2 ? (n == 1 ? "one" : "two") : "", 1);
    if (ta.update_ta_info(uuid(n), &r, true) != 0) return n;
  }
  return 0;
}

// Every record of the test (kOthers and kMet) deletes and no frame of any
// type stays taken; 0 or a code naming what failed.
int delete_all(Sec_store_tee &store, Sec_store_ta &ta) {
  for (uint8_t n : {uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{4}, kMet})
    if (ta.delete_ta_info(uuid(n)) != 0) return 60 + n;
  if (int t = taken_frame_type(store); t >= 0) return 80 + t;
  return 0;
}

// A worn block under one TA's change: the change answers 1015 and, while
// its record is not on the device, that TA's counter stays unreadable (it
// fails closed); every other TA's counter reads and rises, four rounds, and
// a TA created after the change gets its record. After a restart over the
// healed device the raised counters hold and the TA is as before its change
// or after it, never half of it (a record without its name).
TEST_F(Worn_block_test, AWornBlockFailsOnlyTheOperationThatMetIt) {
  struct Case {
    const char *what;
    uint32_t worn;
    uint8_t others_before;                      // TAs made before the change (the rest after it)
    std::function<int(Sec_store_ta &)> change;  // the TA kMet's, meeting the worn block
    int read_after;                             // its counter read after the change
    const char *name_after;                     // its name when it exists after the restart
    bool may_be_gone;
  };
  const Case cases[] = {
      {"a new TA's record in a worn TA-information block", 293, 4,
       [](Sec_store_ta &ta) { return ta.update_stored_counter(uuid(kMet), 5); }, 1015, "", true},
      // Its record shares block 292 with the others: their raises write
      // it, but it is not marked taken while its name entry is not written.
      {"a new TA's first name in a worn name block", 197, 3,
       [](Sec_store_ta &ta) {
         Sec_ta_record r = record("nine", 5);
         return ta.update_ta_info(uuid(kMet), &r, true);
       },
       1015, "nine", true},
      // The rename stops; the rest of the change (counter 6) is the TA's
      // own to write.
      {"a rename to a new name in a worn name block", 0, 3,
       [](Sec_store_ta &ta) {
         Sec_ta_record r = record("nine", 5);
         if (ta.update_ta_info(uuid(kMet), &r, true) != 0) return 1;
         rpmb_test_fail_block(197, RPMB_TEST_WRITE, RPMB_TEST_FAIL_ALWAYS);
         r = record("ninety", 6);
         return ta.update_ta_info(uuid(kMet), &r, false);
       },
       0, "nine", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fresh_device();
    {
      auto store = open_store();
      Sec_store_ta ta(*store);
      ASSERT_EQ(make_others(ta, 1, c.others_before), 0);
      if (c.worn) rpmb_test_fail_block(c.worn, RPMB_TEST_WRITE, RPMB_TEST_FAIL_ALWAYS);
      EXPECT_EQ(c.change(ta), 1015);
      EXPECT_EQ(make_others(ta, c.others_before + 1, 4), 0);
      EXPECT_EQ(serve_others(ta, 1, 4), 0);
      int32_t counter = -1;
      EXPECT_EQ(ta.get_stored_counter(uuid(kMet), &counter), c.read_after) << "a counter the device does not hold";
      EXPECT_EQ(serve_others(ta, 5, 1), 0);
      // A later change of the control block takes no frame of the failed
      // change that the device does not hold whole.
      const std::vector<uint8_t> d(40, 0x5A);
      EXPECT_EQ(ta.update_ta_bind_data(uuid(1), 0, d.data(), 0, 40, true), 0);
    }
    reset_rpmb();
    EXPECT_EQ(in_restarted_store([&c](Sec_store_tee &store) {
                Sec_store_ta ta(store);
                for (uint8_t n : kOthers) {
                  int32_t counter = -1;
                  if (ta.get_stored_counter(uuid(n), &counter) != 0 || counter != 6) return 10 + n;
                }
                Sec_ta_record got{};
                const int rc = ta.get_ta_info(uuid(kMet), &got);
                if (rc == 1001) return c.may_be_gone ? 0 : 20;
                if (rc != 0) return 21;
                return std::strcmp(got.name, c.name_after) == 0 ? 0 : 22;  // not half of the change
              }),
              0);
  }
}

// Worn free bind-data frames from frame 2 on (the lowest free ones): a
// write that meets one takes the next free frame, so every rewrite and
// offset write of either TA succeeds, in this run and in the next, and
// reads back what was written. A worn frame is written at most once in a
// run while other frames are free.
TEST_F(Worn_block_test, WornFreeBindDataFramesCostNoWrite) {
  struct Case {
    const char *what;
    int worn;  // frames 2 to 2 + worn - 1
  };
  const Case cases[] = {{"one worn free frame", 1}, {"twenty worn free frames", 20}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fresh_device();
    ASSERT_EQ(in_restarted_store([](Sec_store_tee &store) {
                Sec_store_ta ta(store);
                const std::vector<uint8_t> first(1024, 0x11);
                for (uint8_t n : {1, 2}) {  // bind-data frames 0 and 1
                  if (ta.update_stored_counter(uuid(n), 1) != 0) return 3;
                  if (ta.update_ta_bind_data(uuid(n), 0, first.data(), 0, 1024, true) != 0) return 4;
                }
                return 0;
              }),
              0);
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      EXPECT_EQ(in_restarted_store([run, &c](Sec_store_tee &store) {
                  for (int f = 2; f < 2 + c.worn; ++f)
                    rpmb_test_fail_block(400 + 4 * uint32_t(f), RPMB_TEST_WRITE, RPMB_TEST_FAIL_ALWAYS);
                  Sec_store_ta ta(store);
                  rpmb_test_clear_log();
                  std::vector<uint8_t> held[2];
                  for (int t = 0; t < 2; ++t) {
                    held[t].resize(1024);
                    uint32_t n = 0;
                    if (ta.get_ta_bind_data(uuid(uint8_t(t + 1)), 0, 1024, held[t].data(), &n) != 0 || n != 1024)
                      return 5;
                  }
                  for (int i = 0; i < 16; ++i) {
                    const int t = i % 2;
                    // Whole rewrites and writes at an offset, in turn.
                    const bool whole = i % 4 < 2;
                    const uint32_t offset = whole ? 0 : 100 + 10 * uint32_t(i), len = whole ? 1024 : 300;
                    std::vector<uint8_t> bytes(len);
                    for (uint32_t k = 0; k < len; ++k) bytes[k] = uint8_t(k * 3 + 17 * i + 101 * run);
                    if (ta.update_ta_bind_data(uuid(uint8_t(t + 1)), 0, bytes.data(), offset, len, false) != 0)
                      return 10 + i;
                    std::copy(bytes.begin(), bytes.end(), held[t].begin() + offset);
                    std::vector<uint8_t> got(1024);
                    uint32_t n = 0;
                    if (ta.get_ta_bind_data(uuid(uint8_t(t + 1)), 0, 1024, got.data(), &n) != 0 || got != held[t])
                      return 30 + i;
                  }
                  const std::string log = std::string("\n") + rpmb_test_call_log();
                  for (int f = 2; f < 2 + c.worn; ++f) {
                    const std::string write = "\ncp_write " + std::to_string(400 + 4 * f) + " ";
                    const size_t at = log.find(write);
                    if (at != std::string::npos && log.find(write, at + 1) != std::string::npos) return 60;
                  }
                  return 0;
                }),
                0);
    }
  }
}

// A TA whose record names a name entry not in use (a cut between its frame
// and the control block, here written into the control block), its record
// in a worn block: the open clears the reference in memory, cannot write it,
// and opens. Every other TA is served, and the name entry the device's
// record still names is not handed out: after the block heals no TA has
// another's name, and every record deletes.
TEST_F(Worn_block_test, ADanglingReferenceOverAWornBlockKeepsTheStoreOpen) {
  fresh_device();
  ASSERT_EQ(in_restarted_store([](Sec_store_tee &store) {
              Sec_store_ta ta(store);
              if (make_others(ta, 1, 4) != 0) return 3;
              Sec_ta_record r = record("nine", 1);  // frame 4 (block 293), name entry 2
              return ta.update_ta_info(uuid(kMet), &r, true) != 0 ? 4 : 0;
            }),
            0);
  patch(188, 4, {2, 0, 0, 0, 3, 0, 0, 0});  // name entries: count 2, bit 2 clear
  EXPECT_EQ(in_new_process([] {
              rpmb_test_fail_block(293, RPMB_TEST_WRITE, RPMB_TEST_FAIL_ALWAYS);
              Sec_rpmb_util_device device;
              Sec_store_tee store(device);
              if (store.open() != 0) return 2;
              Sec_store_ta ta(store);
              if (int rc = serve_others(ta, 1, 2)) return rc;
              Sec_ta_record r = record("ten", 3);  // TA 3 takes a name entry
              if (ta.update_ta_info(uuid(3), &r, false) != 0) return 3;
              Sec_ta_record got{};
              if (ta.get_ta_info(uuid(kMet), &got) != 0 || got.name[0] != 0) return 4;
              int32_t counter = -1;
              return ta.get_stored_counter(uuid(kMet), &counter) == 1015 ? 0 : 5;  // its clean-up is not written
            }),
            0);
  EXPECT_EQ(in_restarted_store([](Sec_store_tee &store) {
              Sec_store_ta ta(store);
              Sec_ta_record got{};
              if (ta.get_ta_info(uuid(kMet), &got) != 0) return 3;
              if (got.name[0] != 0) return 4;  // "ten" is TA 3's
              if (ta.get_ta_info(uuid(3), &got) != 0 || std::strcmp(got.name, "ten") != 0) return 5;
              return delete_all(store, ta);
            }),
            0);
  expect_no_frame_in_use();
}

// A worn bind-information block (frames 4-7, block 318) under one TA's
// first bound data: that create answers 1015 and its counter stays
// unreadable; the other TAs' counters rise and their bound data is created
// and rewritten in the same run. After a restart over the healed device no
// TA reads another's data, every record deletes and no frame stays taken.
TEST_F(Worn_block_test, AWornBindInformationBlockFailsOnlyItsTasBoundData) {
  fresh_device();
  const std::vector<uint8_t> mine(300, 0x99);
  const auto theirs = [](uint8_t n) { return std::vector<uint8_t>(200, uint8_t(0x10 + n)); };
  {
    auto store = open_store();
    Sec_store_ta ta(*store);
    ASSERT_EQ(make_others(ta, 1, 4), 0);
    ASSERT_EQ(ta.update_stored_counter(uuid(kMet), 1), 0);
    for (uint8_t n = 1; n <= 3; ++n)  // bind-information frames 0-2
      ASSERT_EQ(ta.update_ta_bind_data(uuid(n), 0, theirs(n).data(), 0, 200, true), 0);
    rpmb_test_fail_block(318, RPMB_TEST_WRITE, RPMB_TEST_FAIL_ALWAYS);
    ASSERT_EQ(ta.update_ta_bind_data(uuid(4), 0, theirs(4).data(), 0, 200, true), 0);  // frame 3
    EXPECT_EQ(ta.update_ta_bind_data(uuid(kMet), 0, mine.data(), 0, 300, true), 1015);  // frame 4
    EXPECT_EQ(serve_others(ta, 1, 2), 0);
    const std::vector<uint8_t> again(1024, 0x21);
    EXPECT_EQ(ta.update_ta_bind_data(uuid(1), 0, again.data(), 0, 1024, false), 0);
    int32_t counter = -1;
    EXPECT_EQ(ta.get_stored_counter(uuid(kMet), &counter), 1015);
  }
  reset_rpmb();
  EXPECT_EQ(in_restarted_store([&](Sec_store_tee &store) {
              Sec_store_ta ta(store);
              std::vector<uint8_t> got(1024);
              uint32_t n = 0;
              if (ta.get_ta_bind_data(uuid(1), 0, 1024, got.data(), &n) != 0 || n != 1024 ||
                  got != std::vector<uint8_t>(1024, 0x21))
                return 3;
              for (uint8_t t = 2; t <= 4; ++t) {
                if (ta.get_ta_bind_data(uuid(t), 0, 1024, got.data(), &n) != 0 || n != 200 ||
                    !std::equal(got.begin(), got.begin() + 200, theirs(t).begin()))
                  return 10 + t;
              }
              if (ta.get_ta_bind_data(uuid(kMet), 0, 1024, got.data(), &n) == 0 &&
                  (n != 300 || !std::equal(mine.begin(), mine.end(), got.begin())))
                return 20;  // another's bytes
              return delete_all(store, ta);
            }),
            0);
  expect_no_frame_in_use();
}

// A change of kMet's that meets a worn block, and is retried (try i).
struct Retried_change {
  const char *what;
  uint32_t worn;
  std::function<int(Sec_store_ta &, int)> retry;
};
const Retried_change kRetriedChanges[] = {
    {"a rewrite over a worn bind-information block", 318,
     [](Sec_store_ta &ta, int i) {
       const std::vector<uint8_t> d(1024, uint8_t(i));
       return ta.update_ta_bind_data(uuid(kMet), 0, d.data(), 0, 1024, false);
     }},
    {"a rename over a worn TA-information block", 293,
     [](Sec_store_ta &ta, int i) {
       Sec_ta_record r = record(("nine-" + std::to_string(i)).c_str(), 1);
       return ta.update_ta_info(uuid(kMet), &r, false);
     }},
};

}  // namespace

// A TA that keeps failing holds no more than one of its operations needs:
// its rewrite (its bind information in a worn block) or its rename (its
// record in a worn block) retried 200 times, each with new bytes or a new
// name; every other TA's rewrites, writes at an offset and renames succeed
// throughout, and a TA's first bound data after them too. After a restart
// over the healed device each TA has what it last wrote (the retrying TA
// its own name and bytes), every record deletes and no frame stays taken.
TEST_F(Worn_block_test, ATaRetryingAFailedChangeTakesNothingFromTheOthers) {
  constexpr uint8_t kFillers[] = {7, 8, 10};  // TA and bind frames 5-7: the rest of the worn blocks
  constexpr uint8_t kLate = 6;                // its first bound data after the retries
  const std::vector<uint8_t> first(1024, 0x44);
  for (const Retried_change &c : kRetriedChanges) {
    SCOPED_TRACE(c.what);
    fresh_device();
    std::vector<uint8_t> held[3] = {first, first, {}};
    std::string names[2] = {"one", "two"};
    {
      auto store = open_store();
      Sec_store_ta ta(*store);
      ASSERT_EQ(make_others(ta, 1, 4), 0);  // TA frames 0-3
      Sec_ta_record r = record("nine", 1);
      ASSERT_EQ(ta.update_ta_info(uuid(kMet), &r, true), 0);  // TA frame 4
      for (uint8_t n : kFillers) ASSERT_EQ(ta.update_stored_counter(uuid(n), 1), 0);
      ASSERT_EQ(ta.update_stored_counter(uuid(kLate), 1), 0);  // TA frame 8
      for (uint8_t n : {uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{4}, kMet, kFillers[0], kFillers[1], kFillers[2]})
        ASSERT_EQ(ta.update_ta_bind_data(uuid(n), 0, first.data(), 0, 1024, true), 0);  // bind frames 0-7
      rpmb_test_fail_block(c.worn, RPMB_TEST_WRITE, RPMB_TEST_FAIL_ALWAYS);
      for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE("try " + std::to_string(i));
        ASSERT_NE(c.retry(ta, i), 0);
        // After each try one of the others' changes, in turn.
        const int t = i % 2;
        if (i % 4 < 2) {
          std::vector<uint8_t> bytes(t ? 20 : 1024);
          for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = uint8_t(k + i);
          const uint32_t offset = t ? 500 : 0;
          ASSERT_EQ(ta.update_ta_bind_data(uuid(uint8_t(t + 1)), 0, bytes.data(), offset, uint32_t(bytes.size()), false),
                    0);
          std::copy(bytes.begin(), bytes.end(), held[t].begin() + offset);
        } else {
          names[t] = (t ? "two-" : "one-") + std::to_string(i);
          Sec_ta_record r = record(names[t].c_str(), 1);
          ASSERT_EQ(ta.update_ta_info(uuid(uint8_t(t + 1)), &r, false), 0);
        }
      }
      held[2].assign(300, 0x66);
      EXPECT_EQ(ta.update_ta_bind_data(uuid(kLate), 0, held[2].data(), 0, 300, true), 0);
    }
    reset_rpmb();
    EXPECT_EQ(in_restarted_store([&](Sec_store_tee &store) {
                Sec_store_ta ta(store);
                const uint8_t whose[3] = {1, 2, kLate};
                for (int t = 0; t < 3; ++t) {
                  std::vector<uint8_t> got(1024);
                  uint32_t n = 0;
                  if (ta.get_ta_bind_data(uuid(whose[t]), 0, 1024, got.data(), &n) != 0) return 10 + t;
                  if (std::vector<uint8_t>(got.begin(), got.begin() + n) != held[t]) return 20 + t;
                }
                for (int t = 0; t < 2; ++t) {
                  Sec_ta_record got{};
                  if (ta.get_ta_info(uuid(uint8_t(t + 1)), &got) != 0 || names[t] != got.name) return 30 + t;
                }
                // The retrying TA has its own name and bytes, never the
                // others': what its record on the device names stayed taken.
                Sec_ta_record got{};
                if (ta.get_ta_info(uuid(kMet), &got) != 0 || std::strncmp(got.name, "nine", 4) != 0) return 50;
                std::vector<uint8_t> mine(1024);
                uint32_t n = 0;
                if (ta.get_ta_bind_data(uuid(kMet), 0, 1024, mine.data(), &n) != 0 || n != 1024 ||
                    !std::all_of(mine.begin(), mine.end(), [&mine](uint8_t b) { return b == mine[0]; }))
                  return 51;
                for (uint8_t n : {kFillers[0], kFillers[1], kFillers[2], kLate})
                  if (ta.delete_ta_info(uuid(n)) != 0) return 40 + n;
                return delete_all(store, ta);
              }),
              0);
    expect_no_frame_in_use();
  }
}

// A TA retrying a failed change alone, with no other TA's operation in
// between: what each try took and does not end up naming is given back
// when it returns, so 200 tries (more than there are bind-data frames or
// name entries) each fail only for the worn block (1015, never "full"),
// and afterwards another TA still gets a name entry and a bind-data frame.
TEST_F(Worn_block_test, ATaRetryingAloneHoldsWhatOneChangeNeeds) {
  const std::vector<uint8_t> first(1024, 0x44);
  for (const Retried_change &c : kRetriedChanges) {
    SCOPED_TRACE(c.what);
    fresh_device();
    auto store = open_store();
    Sec_store_ta ta(*store);
    ASSERT_EQ(make_others(ta, 1, 4), 0);  // TA frames 0-3
    Sec_ta_record r = record("nine", 1);
    ASSERT_EQ(ta.update_ta_info(uuid(kMet), &r, true), 0);  // TA frame 4
    for (uint8_t n : {uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{4}, kMet})
      ASSERT_EQ(ta.update_ta_bind_data(uuid(n), 0, first.data(), 0, 1024, true), 0);  // bind frames 0-4
    rpmb_test_fail_block(c.worn, RPMB_TEST_WRITE, RPMB_TEST_FAIL_ALWAYS);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(c.retry(ta, i), 1015) << "try " << i;
    r = record("three-new", 1);
    EXPECT_EQ(ta.update_ta_info(uuid(3), &r, false), 0);
    const std::vector<uint8_t> theirs(1024, 0x66);
    EXPECT_EQ(ta.update_ta_bind_data(uuid(3), 0, theirs.data(), 0, 1024, false), 0);
  }
}
