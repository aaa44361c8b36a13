// Per-TA records and anti-rollback counters over the RPMB stand-in: the
// frames are checked in the device's blocks deciphered with openssl, and
// restarts are new processes over the same device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rpmb_emulator.h"
#include "sec_store_ta_test_fixture.h"

namespace {

using namespace sec_store_ta_test;

TEST_F(SecStoreTaTest, RecordIsStoredInItsFrameLayout) {
  auto store = open_store();
  Sec_store_ta ta(*store);
  Sec_ta_record r = record("clock", -2);
  ASSERT_EQ(ta.update_ta_info(uuid(1), &r, true), 0);
  const TEE_UUID u = uuid(1);
  // UUID, name entry 0, counter -2, state 7, no bind slots, the six words.
  EXPECT_EQ(xxd(kTaInfoBlock, 64), hex(&u, 16) + "0000" + "feffffff" + "07" + "ffffffff" +
                                       "d0c0b0a0d1c0b0a0d2c0b0a0d3c0b0a0d4c0b0a0d5c0b0a0" +
                                       std::string(26, '0'));
  // Kind 1, its own index 0, the text.
  EXPECT_EQ(xxd(196 * 256L, 9), "010000" + hex("clock", 5) + "00");
  EXPECT_EQ(xxd(188 * 256L + 4, 8), "0100000001000000");  // one name entry
  EXPECT_EQ(in_restarted_store([](Sec_store_tee &store) {
              Sec_store_ta ta(store);
              Sec_ta_record got{};
              if (ta.get_ta_info(uuid(1), &got) != 0) return 3;
              Sec_ta_record want = record("clock", -2);
              std::memcpy(want.uuid, &got.uuid, 16);
              return std::memcmp(&got, &want, sizeof got) == 0 ? 0 : 4;
            }),
            0);
}

// The edge cases of the per-TA operations, each on a fresh device.
TEST_F(SecStoreTaTest, EdgeCases) {
  struct Case {
    const char *what;
    std::function<void(SecStoreTaTest &, Sec_store_tee &, Sec_store_ta &)> run;
  };
  const Case cases[] = {
      {"a TA without TA information has counter 0",
       [](SecStoreTaTest &, Sec_store_tee &, Sec_store_ta &ta) {
         int32_t counter = 99;
         EXPECT_EQ(ta.get_stored_counter(uuid(1), &counter), 0);
         EXPECT_EQ(counter, 0);
         Sec_ta_record r{};
         EXPECT_EQ(ta.get_ta_info(uuid(1), &r), 1001);
         EXPECT_EQ(ta.update_ta_info(uuid(1), &r, false), 1001);
       }},
      {"create over an existing TA gives 1002 and changes nothing",
       [](SecStoreTaTest &t, Sec_store_tee &, Sec_store_ta &ta) {
         ASSERT_EQ(ta.update_stored_counter(uuid(1), 3), 0);
         const auto before = t.file_bytes();
         Sec_ta_record r = record("other", 9);
         EXPECT_EQ(ta.update_ta_info(uuid(1), &r, true), 1002);
         EXPECT_EQ(t.file_bytes(), before);
         int32_t counter = 0;
         EXPECT_EQ(ta.get_stored_counter(uuid(1), &counter), 0);
         EXPECT_EQ(counter, 3);
       }},
      {"bad arguments give 1",
       [](SecStoreTaTest &t, Sec_store_tee &, Sec_store_ta &ta) {
         ASSERT_EQ(ta.update_stored_counter(uuid(1), 1), 0);
         const auto before = t.file_bytes();
         uint8_t data[64] = {};
         uint32_t n = 0;
         EXPECT_EQ(ta.update_ta_bind_data(uuid(1), 0, data, 1000, 25, true), 1);
         EXPECT_EQ(ta.update_ta_bind_data(uuid(1), 0, data, 0xFFFFFFF0u, 32, true), 1);
         EXPECT_EQ(ta.update_ta_bind_data(uuid(1), 2, data, 0, 1, true), 1);
         EXPECT_EQ(ta.update_ta_bind_data(uuid(1), 0, nullptr, 0, 1, true), 1);
         EXPECT_EQ(ta.update_ta_bind_data(uuid(1), 0, data, 0, 0, true), 1);
         EXPECT_EQ(ta.get_ta_bind_data(uuid(1), 2, 64, data, &n), 1);
         EXPECT_EQ(ta.get_ta_bind_data(uuid(1), 0, 0, data, &n), 1);
         EXPECT_EQ(ta.get_ta_bind_data(uuid(1), 0, 64, data, nullptr), 1);
         EXPECT_EQ(ta.get_ta_info(uuid(1), nullptr), 1);
         EXPECT_EQ(ta.update_ta_info(uuid(1), nullptr, false), 1);
         EXPECT_EQ(ta.get_stored_counter(uuid(1), nullptr), 1);
         EXPECT_EQ(t.file_bytes(), before);
       }},
      {"names of 124 characters are kept, of 125 refused",
       [](SecStoreTaTest &t, Sec_store_tee &, Sec_store_ta &ta) {
         Sec_ta_record r{};
         std::memset(r.name, 'n', 124);
         ASSERT_EQ(ta.update_ta_info(uuid(1), &r, true), 0);
         Sec_ta_record got{};
         ASSERT_EQ(ta.get_ta_info(uuid(1), &got), 0);
         EXPECT_EQ(std::string(got.name), std::string(124, 'n'));
         const auto before = t.file_bytes();
         std::memset(r.name, 'm', sizeof r.name);  // no terminator within 125
         EXPECT_EQ(ta.update_ta_info(uuid(2), &r, true), 1);
         EXPECT_EQ(ta.update_ta_info(uuid(1), &r, false), 1);
         EXPECT_EQ(t.file_bytes(), before);
       }},
      {"10 bytes at 0 and 10 at 100 leave 110 stored bytes",
       [](SecStoreTaTest &t, Sec_store_tee &, Sec_store_ta &ta) {
         ASSERT_EQ(ta.update_stored_counter(uuid(1), 1), 0);
         const uint8_t a[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
         const uint8_t b[10] = {11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
         ASSERT_EQ(ta.update_ta_bind_data(uuid(1), 0, a, 0, 10, true), 0);
         ASSERT_EQ(ta.update_ta_bind_data(uuid(1), 0, b, 100, 10, false), 0);
         // Own index 0, kind 2, data frame 1 (the rewrite went to a free
         // frame and the bind information switched to it), 4 blocks, 110
         // bytes.
         EXPECT_EQ(t.xxd(kBindInfoBlock, 13), "0000" "02" "01000000" "0400" "6e000000");
         std::vector<uint8_t> out(1024, 0xEE);
         uint32_t n = 0;
         ASSERT_EQ(ta.get_ta_bind_data(uuid(1), 0, 1024, out.data(), &n), 0);
         ASSERT_EQ(n, 110u);
         std::vector<uint8_t> want(110, 0);
         std::memcpy(want.data(), a, 10);
         std::memcpy(want.data() + 100, b, 10);
         EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 110), want);
         EXPECT_EQ(t.xxd(kBindDataBlock + 4 * 256, 110), hex(want.data(), 110));
         EXPECT_EQ(t.xxd(kBindDataBlock, 1024), std::string(2048, '0')) << "the old frame, freed, is zeroed";
         ASSERT_EQ(ta.get_ta_bind_data(uuid(1), 0, 5, out.data(), &n), 0);
         EXPECT_EQ(n, 5u);
       }},
      {"slots: create in use 1008, update unused 1007, read unused 1010",
       [](SecStoreTaTest &, Sec_store_tee &, Sec_store_ta &ta) {
         ASSERT_EQ(ta.update_stored_counter(uuid(1), 1), 0);
         const uint8_t d[4] = {1, 2, 3, 4};
         uint8_t out[4];
         uint32_t n = 0;
         EXPECT_EQ(ta.update_ta_bind_data(uuid(1), 1, d, 0, 4, false), 1007);
         EXPECT_EQ(ta.get_ta_bind_data(uuid(1), 1, 4, out, &n), 1010);
         ASSERT_EQ(ta.update_ta_bind_data(uuid(1), 1, d, 0, 4, true), 0);
         EXPECT_EQ(ta.update_ta_bind_data(uuid(1), 1, d, 0, 4, true), 1008);
         EXPECT_EQ(ta.update_ta_bind_data(uuid(2), 0, d, 0, 4, true), 1001);
         EXPECT_EQ(ta.get_ta_bind_data(uuid(2), 0, 4, out, &n), 1001);
         EXPECT_EQ(ta.delete_ta_info(uuid(2)), 1001);
       }},
      {"two TAs share a name entry until the second is deleted",
       [](SecStoreTaTest &, Sec_store_tee &store, Sec_store_ta &ta) {
         Sec_ta_record r = record("shared", 1);
         ASSERT_EQ(ta.update_ta_info(uuid(1), &r, true), 0);
         ASSERT_EQ(ta.update_ta_info(uuid(2), &r, true), 0);
         EXPECT_EQ(store.frames()->count(kFrameName), 1u);
         ASSERT_EQ(ta.delete_ta_info(uuid(1)), 0);
         EXPECT_EQ(store.frames()->count(kFrameName), 1u);
         Sec_ta_record got{};
         ASSERT_EQ(ta.get_ta_info(uuid(2), &got), 0);
         EXPECT_STREQ(got.name, "shared");
         ASSERT_EQ(ta.delete_ta_info(uuid(2)), 0);
         EXPECT_EQ(store.frames()->count(kFrameName), 0u);
       }},
      {"renaming frees the old name entry",
       [](SecStoreTaTest &, Sec_store_tee &store, Sec_store_ta &ta) {
         Sec_ta_record r = record("first", 1);
         ASSERT_EQ(ta.update_ta_info(uuid(1), &r, true), 0);
         r = record("second", 2);
         ASSERT_EQ(ta.update_ta_info(uuid(1), &r, false), 0);
         EXPECT_EQ(store.frames()->count(kFrameName), 1u);
         r = record("", 3);
         ASSERT_EQ(ta.update_ta_info(uuid(1), &r, false), 0);
         EXPECT_EQ(store.frames()->count(kFrameName), 0u);
       }},
      {"after delete every frame is free and the data zeroed",
       [](SecStoreTaTest &t, Sec_store_tee &store, Sec_store_ta &ta) {
         Sec_ta_record r = record("gone", 4);
         ASSERT_EQ(ta.update_ta_info(uuid(1), &r, true), 0);
         const std::vector<uint8_t> d(1024, 0x5C);
         ASSERT_EQ(ta.update_ta_bind_data(uuid(1), 0, d.data(), 0, 1024, true), 0);
         ASSERT_EQ(ta.update_ta_bind_data(uuid(1), 1, d.data(), 0, 300, true), 0);
         EXPECT_EQ(t.xxd(kBindDataBlock, 4), "5c5c5c5c");
         ASSERT_EQ(ta.delete_ta_info(uuid(1)), 0);
         for (int type = 0; type < 4; ++type) EXPECT_EQ(store.frames()->count(type), 0u) << type;
         EXPECT_EQ(t.xxd(kBindDataBlock, 2048), std::string(4096, '0'));
         EXPECT_EQ(t.xxd(kTaInfoBlock, 64), std::string(128, '0'));
         Sec_ta_record got{};
         EXPECT_EQ(ta.get_ta_info(uuid(1), &got), 1001);
       }},
      {"the 101st TA gives 1003 and the 51st TA's bind data 1006",
       [](SecStoreTaTest &t, Sec_store_tee &, Sec_store_ta &ta) {
         const uint8_t d[1] = {7};
         for (uint8_t i = 0; i < 100; ++i) {
           ASSERT_EQ(ta.update_stored_counter(uuid(i), 1), 0) << int(i);
           if (i < 50) {
             ASSERT_EQ(ta.update_ta_bind_data(uuid(i), 0, d, 0, 1, true), 0) << int(i);
             ASSERT_EQ(ta.update_ta_bind_data(uuid(i), 1, d, 0, 1, true), 0) << int(i);
           }
         }
         const auto before = t.file_bytes();
         EXPECT_EQ(ta.update_stored_counter(uuid(100), 1), 1003);
         EXPECT_EQ(ta.update_ta_bind_data(uuid(50), 0, d, 0, 1, true), 1006);
         EXPECT_EQ(t.file_bytes(), before);
       }},
      // Each rewrite takes the one free frame and frees its old one with
      // its last commit, so the next finds it free on the device.
      {"with one bind-data frame free, rewrites of one TA after another succeed",
       [](SecStoreTaTest &, Sec_store_tee &store, Sec_store_ta &ta) {
         const std::vector<uint8_t> d(8, 0x17);
         for (uint8_t i = 0; i < 50; ++i) {
           ASSERT_EQ(ta.update_stored_counter(uuid(i), 1), 0) << int(i);
           for (uint32_t slot = 0; slot < (i < 49 ? 2u : 1u); ++slot)
             ASSERT_EQ(ta.update_ta_bind_data(uuid(i), slot, d.data(), 0, 8, true), 0) << int(i);
         }
         ASSERT_EQ(store.frames()->count(kFrameBindData), 99u);
         for (uint8_t i = 0; i < 6; ++i) {
           const std::vector<uint8_t> mine(1024, uint8_t(0x40 + i));
           ASSERT_EQ(ta.update_ta_bind_data(uuid(i), 0, mine.data(), 0, 1024, false), 0) << int(i);
           std::vector<uint8_t> got(1024);
           uint32_t n = 0;
           ASSERT_EQ(ta.get_ta_bind_data(uuid(i), 0, 1024, got.data(), &n), 0);
           EXPECT_EQ(got, mine);
         }
       }},
      {"bound data created at an offset reads zeros before it, never a deleted TA's bytes",
       [](SecStoreTaTest &, Sec_store_tee &, Sec_store_ta &ta) {
         const std::vector<uint8_t> gone(40, 0x07), mine(10, 0x09);
         ASSERT_EQ(ta.update_stored_counter(uuid(1), 1), 0);
         ASSERT_EQ(ta.update_ta_bind_data(uuid(1), 0, gone.data(), 0, 40, true), 0);
         ASSERT_EQ(ta.update_stored_counter(uuid(2), 1), 0);
         rpmb_test_fail_block(400, RPMB_TEST_WRITE, RPMB_TEST_FAIL_ONCE);  // the freed frame keeps its bytes
         ta.delete_ta_info(uuid(1));
         ASSERT_EQ(ta.update_ta_bind_data(uuid(2), 0, mine.data(), 20, 10, true), 0);
         std::vector<uint8_t> out(1024, 0xEE), want(30, 0);
         std::fill(want.begin() + 20, want.end(), 0x09);
         uint32_t n = 0;
         ASSERT_EQ(ta.get_ta_bind_data(uuid(2), 0, 1024, out.data(), &n), 0);
         EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n), want);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fresh_device();
    auto store = open_store();
    Sec_store_ta ta(*store);
    c.run(*this, *store, ta);
  }
}

// Numbers the device holds are bounded before they are used.
TEST_F(SecStoreTaTest, OutOfRangeNumbersFromTheDeviceAreInvalid) {
  struct Case {
    const char *what;
    long block;
    size_t offset;
    std::vector<uint8_t> bytes;
    int want;  // of get_ta_bind_data on slot 0
  };
  const Case cases[] = {
      {"bind slot index 100", 292, 23, {100, 0}, 1010},
      {"data frame 100", 317, 3, {100, 0, 0, 0}, 1010},
      {"data frame -2", 317, 3, {0xFE, 0xFF, 0xFF, 0xFF}, 1010},
      {"block count 5", 317, 7, {5, 0}, 1010},
      {"block count 0xFFFF", 317, 7, {0xFF, 0xFF}, 1010},
      {"stored length 0", 317, 9, {0, 0, 0, 0}, 1010},
      {"stored length 1025", 317, 9, {1, 4, 0, 0}, 1010},
      {"block count 2 (a short range)", 317, 7, {2, 0}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fresh_device();
    {
      auto store = open_store();
      Sec_store_ta ta(*store);
      Sec_ta_record r = record("named", 1);
      ASSERT_EQ(ta.update_ta_info(uuid(1), &r, true), 0);
      const std::vector<uint8_t> d(16, 0x42);
      ASSERT_EQ(ta.update_ta_bind_data(uuid(1), 0, d.data(), 0, 16, true), 0);
    }
    patch(static_cast<uint32_t>(c.block), c.offset, c.bytes);
    patch(292, 16, {192, 0});  // a name index past the name entries
    auto store = open_store();
    Sec_store_ta ta(*store);
    std::vector<uint8_t> out(1024);
    uint32_t n = 0;
    EXPECT_EQ(ta.get_ta_bind_data(uuid(1), 0, 1024, out.data(), &n), c.want);
    Sec_ta_record got{};
    ASSERT_EQ(ta.get_ta_info(uuid(1), &got), 0);
    EXPECT_STREQ(got.name, "");
  }
}

// Verification of one TA by three manager processes in turn: image counter
// 3, then 5, then 4, which is refused.
TEST_F(SecStoreTaTest, CounterNeverMovesBackAcrossRestarts) {
  auto verify = [](int32_t image_counter, int want_update, int32_t want_stored) {
    return in_restarted_store([=](Sec_store_tee &store) {
      Sec_store_ta ta(store);
      if (ta.update_stored_counter(uuid(9), image_counter) != want_update) return 3;
      int32_t stored = 0;
      if (ta.get_stored_counter(uuid(9), &stored) != 0 || stored != want_stored) return 4;
      return 0;
    });
  };
  ASSERT_EQ(verify(3, 0, 3), 0);
  const TEE_UUID u = uuid(9);
  EXPECT_EQ(xxd(kTaInfoBlock, 23), hex(&u, 16) + "ffff" + "03000000" + "01");
  ASSERT_EQ(verify(5, 0, 5), 0);
  const auto before = file_bytes();
  ASSERT_EQ(verify(4, -1, 5), 0);
  EXPECT_EQ(file_bytes(), before);
  EXPECT_EQ(xxd(kTaInfoBlock, 23), hex(&u, 16) + "ffff" + "05000000" + "01");
}

// Device failures while an operation runs: either the file stays
// byte-identical and the operation fails, or it gives 1015 and the counter
// cannot be read until the device takes the write, or (a lost write of
// bound data) the data goes to the next free frame.
TEST_F(SecStoreTaTest, InjectedDeviceFailures) {
  using Op = std::function<int(Sec_store_ta &)>;
  const Op create_named = [](Sec_store_ta &ta) {
    Sec_ta_record r = record("fresh", 6);
    return ta.update_ta_info(uuid(2), &r, true);
  };
  const Op raise_counter = [](Sec_store_ta &ta) { return ta.update_stored_counter(uuid(1), 6); };
  const Op create_unnamed = [](Sec_store_ta &ta) { return ta.update_stored_counter(uuid(2), 6); };
  const Op delete_ta = [](Sec_store_ta &ta) { return ta.delete_ta_info(uuid(1)); };
  const uint8_t data[300] = {9};
  const Op bind_create = [&data](Sec_store_ta &ta) {
    return ta.update_ta_bind_data(uuid(1), 1, data, 10, 300, true);
  };
  const Op bind_update = [&data](Sec_store_ta &ta) {
    return ta.update_ta_bind_data(uuid(1), 0, data, 100, 300, false);
  };
  struct Case {
    const char *what;
    Op op;
    uint32_t block;
    rpmb_test_op rw;
    rpmb_test_fail_mode mode;
    int want;
    int32_t counter_after;  // the stored counter of uuid(2) (create) or uuid(1)
    bool of_new_ta;
  };
  const Case cases[] = {
      {"name block unreadable", create_named, 197, RPMB_TEST_READ, RPMB_TEST_FAIL_ONCE, 1000, 0, true},
      {"control block write fails once", create_named, 188, RPMB_TEST_WRITE, RPMB_TEST_FAIL_ONCE, 1015, 6, true},
      // Its record is written, only its allocation bit is not: the counter
      // is not the device's until the bit is there.
      {"control block write fails under a new unnamed TA", create_unnamed, 188, RPMB_TEST_WRITE,
       RPMB_TEST_FAIL_ALWAYS, 1015, 6, true},
      {"name block write fails", create_named, 197, RPMB_TEST_WRITE, RPMB_TEST_FAIL_ALWAYS, 1015, 6, true},
      {"TA block write fails", raise_counter, 292, RPMB_TEST_WRITE, RPMB_TEST_FAIL_ALWAYS, 1015, 6, false},
      {"TA block write fails on delete", delete_ta, 292, RPMB_TEST_WRITE, RPMB_TEST_FAIL_ALWAYS, 1015, 0, false},
      {"bind data unreadable", bind_update, 400, RPMB_TEST_READ, RPMB_TEST_FAIL_ONCE, 1013, 5, false},
      {"bind data write lost (create): the next frame", bind_create, 404, RPMB_TEST_WRITE, RPMB_TEST_FAIL_ONCE, 0, 5,
       false},
      {"bind data write lost (update): the next frame", bind_update, 404, RPMB_TEST_WRITE, RPMB_TEST_FAIL_ONCE, 0, 5,
       false},
      {"bind information write fails", bind_update, 317, RPMB_TEST_WRITE, RPMB_TEST_FAIL_ALWAYS, 1015, 5, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fresh_device();
    {
      auto store = open_store();
      Sec_store_ta ta(*store);
      Sec_ta_record r = record("old", 5);
      ASSERT_EQ(ta.update_ta_info(uuid(1), &r, true), 0);
      // Name entries 0 and 1 fill block 196: a third name needs block 197.
      r = record("third", 1);
      ASSERT_EQ(ta.update_ta_info(uuid(3), &r, true), 0);
      const std::vector<uint8_t> d(40, 0x33);
      ASSERT_EQ(ta.update_ta_bind_data(uuid(1), 0, d.data(), 0, 40, true), 0);
    }
    const auto before = file_bytes();
    auto store = open_store();
    Sec_store_ta ta(*store);
    const TEE_UUID who = c.of_new_ta ? uuid(2) : uuid(1);
    rpmb_test_fail_block(c.block, c.rw, c.mode);
    EXPECT_EQ(c.op(ta), c.want);
    int32_t counter = -1;
    if (c.want != 0 && c.want != 1015) {
      EXPECT_EQ(file_bytes(), before);
    } else if (c.mode == RPMB_TEST_FAIL_ALWAYS) {
      EXPECT_EQ(ta.get_stored_counter(who, &counter), 1015);
      EXPECT_EQ(ta.get_stored_counter(who, &counter), 1015);
    }
    reset_rpmb();  // the device takes writes again
    ASSERT_EQ(ta.get_stored_counter(who, &counter), 0);
    EXPECT_EQ(counter, c.counter_after);
    // A restarted manager sees what this one reported.
    const int32_t want = c.counter_after;
    EXPECT_EQ(in_new_process([&] {
                Sec_rpmb_util_device device;
                Sec_store_tee restarted(device);
                if (restarted.open() != 0) return 2;
                int32_t stored = -1;
                if (Sec_store_ta(restarted).get_stored_counter(who, &stored) != 0) return 3;
                return stored == want ? 0 : 4;
              }),
              0);
  }
}

// A change the device refused once at the control block waits for its own
// TA: another TA's operation that does not change the control block
// (a counter raised, its record in another block) does not write it, so
// after a restart the device holds the refused TA as before its change.
TEST_F(SecStoreTaTest, ARefusedControlBlockWaitsForItsOwnTa) {
  constexpr uint8_t kRefused = 9;  // TA-information frame 4, block 293
  struct Case {
    const char *what;
    bool existed;                          // created before the refused change
    std::function<int(Sec_store_ta &)> op;  // its change
  };
  const Case cases[] = {
      {"a delete (its frees held)", true, [](Sec_store_ta &ta) { return ta.delete_ta_info(uuid(kRefused)); }},
      {"a new TA's record (its takes held)", false,
       [](Sec_store_ta &ta) {
         Sec_ta_record r = record("nine", 3);
         return ta.update_ta_info(uuid(kRefused), &r, true);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fresh_device();
    {
      auto store = open_store();
      Sec_store_ta ta(*store);
      for (uint8_t n = 1; n <= 4; ++n) ASSERT_EQ(ta.update_stored_counter(uuid(n), 1), 0);  // block 292
      Sec_ta_record r = record("nine", 3);
      if (c.existed) {
        ASSERT_EQ(ta.update_ta_info(uuid(kRefused), &r, true), 0);
      }
      rpmb_test_fail_block(188, RPMB_TEST_WRITE, RPMB_TEST_FAIL_ONCE);
      ASSERT_EQ(c.op(ta), 1015);
      for (uint8_t n = 1; n <= 4; ++n) EXPECT_EQ(ta.update_stored_counter(uuid(n), 2), 0);
    }
    EXPECT_EQ(in_restarted_store([&c](Sec_store_tee &store) {
                Sec_store_ta ta(store);
                for (uint8_t n = 1; n <= 4; ++n) {
                  int32_t counter = -1;
                  if (ta.get_stored_counter(uuid(n), &counter) != 0 || counter != 2) return 10 + n;
                }
                Sec_ta_record got{};
                const int rc = ta.get_ta_info(uuid(kRefused), &got);
                if (!c.existed) return rc == 1001 ? 0 : 20;
                if (rc != 0) return 21;
                return std::strcmp(got.name, "nine") == 0 && got.counter == 3 ? 0 : 22;
              }),
              0);
  }
}

// What a restarted manager finds of one TA: 0 when the TA is gone (and
// may be) or has one of the names and one of the bound data of slot `slot`
// (an empty entry: no bound data), else a code naming what it found.
int old_or_new(Sec_store_ta &ta, const TEE_UUID &who, bool may_be_gone, const std::vector<std::string> &names,
               uint32_t slot, const std::vector<std::vector<uint8_t>> &datas) {
  Sec_ta_record got{};
  const int rc = ta.get_ta_info(who, &got);
  if (rc == 1001) return may_be_gone ? 0 : 1;
  if (rc != 0) return 2;
  if (std::find(names.begin(), names.end(), std::string(got.name)) == names.end()) return 3;
  std::vector<uint8_t> buf(1024);
  uint32_t n = 0;
  std::vector<uint8_t> data;
  if (ta.get_ta_bind_data(who, slot, 1024, buf.data(), &n) == 0) data.assign(buf.begin(), buf.begin() + n);
  return std::find(datas.begin(), datas.end(), data) == datas.end() ? 4 : 0;
}

// Bound data of the power-cut cases: TA 1's from the start, TA 2's once
// made, and none.
const std::vector<uint8_t> kOne(40, 0x07), kTwo(40, 0x09), kNone;
using Store_op = std::function<int(Sec_store_ta &)>;

struct Power_cut_case {
  const char *what;
  Store_op before;  // in the same run, before the cut is armed
  Store_op op;
  bool one_may_go;
  std::vector<std::string> one_names;
  std::vector<std::vector<uint8_t>> one_datas;
};

// What each cut case does; a case a test of its own, so each runs beside
// the others within its own bound.
std::vector<Power_cut_case> power_cut_cases() {
  static const std::vector<uint8_t> kRewrite = [] {
    std::vector<uint8_t> v(1024);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 5 + 1);
    return v;
  }();
  const Store_op nothing = [](Sec_store_ta &) { return 0; };
  const Store_op create_two = [](Sec_store_ta &ta) {
    Sec_ta_record r = record("two", 2);
    if (ta.update_ta_info(uuid(2), &r, true) != 0) return 1;
    return ta.update_ta_bind_data(uuid(2), 1, kTwo.data(), 0, 40, true);
  };
  // A refused write at a block, once, during an operation that answers 1015.
  const auto refused = [](uint32_t block, Store_op op) {
    return [block, op](Sec_store_ta &ta) {
      rpmb_test_fail_block(block, RPMB_TEST_WRITE, RPMB_TEST_FAIL_ONCE);
      return op(ta) == 1015 ? 0 : 20;
    };
  };
  const Store_op delete_one = [](Sec_store_ta &ta) { return ta.delete_ta_info(uuid(1)); };
  const auto rename_one = [](const char *name) {
    return [name](Sec_store_ta &ta) {
      Sec_ta_record r = record(name, 3);
      return ta.update_ta_info(uuid(1), &r, false);
    };
  };
  return {
      {"a named record with bound data created", nothing, create_two, false, {"one"}, {kOne}},
      {"a record with bound data deleted", nothing, delete_one, true, {"one"}, {kOne}},
      {"four blocks of bound data rewritten", nothing,
       [](Sec_store_ta &ta) { return ta.update_ta_bind_data(uuid(1), 0, kRewrite.data(), 0, 1024, false); }, false,
       {"one"}, {kOne, kRewrite}},
      {"a delete refused at the control block, then bound data created", refused(188, delete_one), create_two, true,
       {"one"}, {kOne}},
      {"a rename to no name refused at the TA block, then a TA named", refused(292, rename_one("")),
       [](Sec_store_ta &ta) {
         Sec_ta_record r = record("four", 4);
         return ta.update_ta_info(uuid(4), &r, true);
       },
       false, {"one", ""}, {kOne}},
      {"a rename refused at the control block, then a counter raised", refused(188, rename_one("uno")),
       [](Sec_store_ta &ta) { return ta.update_stored_counter(uuid(3), 5); }, false, {"one", "uno"}, {kOne}},
      {"a rename refused at the name block, then a counter raised", refused(197, rename_one("uno")),
       [](Sec_store_ta &ta) { return ta.update_stored_counter(uuid(3), 5); }, false, {"one", "uno"}, {kOne}},
      {"a rename refused at the TA block, then a counter raised", refused(292, rename_one("uno")),
       [](Sec_store_ta &ta) { return ta.update_stored_counter(uuid(3), 5); }, false, {"one", "uno"}, {kOne}},
  };
}

class SecStoreTaPowerCut : public SecStoreTaTest, public ::testing::WithParamInterface<size_t> {};

// The power goes after k more device commands of an operation, at every k
// up to the operation's end, some operations after an earlier one the
// device refused once (1015, its change kept in memory). After the restart
// every TA is as it was or as the operations made it: its name, its bound
// data (never another TA's) and its being; then every record deletes and
// no frame of any type stays taken.
TEST_P(SecStoreTaPowerCut, ACommitCutKeepsEveryTaOldOrNew) {
  // The device before the cut, made once and copied for each run: TA 1
  // named, with bound data; TA 3 named (name entries 0 and 1 fill block 196).
  fresh_device();
  ASSERT_EQ(in_restarted_store([](Sec_store_tee &store) {
              Sec_store_ta ta(store);
              Sec_ta_record r = record("one", 3);
              if (ta.update_ta_info(uuid(1), &r, true) != 0) return 3;
              if (ta.update_ta_bind_data(uuid(1), 0, kOne.data(), 0, 40, true) != 0) return 4;
              r = record("three", 1);
              return ta.update_ta_info(uuid(3), &r, true) != 0 ? 5 : 0;
            }),
            0);
  const std::string base = dir_ + "/base";
  ASSERT_TRUE(copy_folder(device_dir_, base));
  const Power_cut_case c = power_cut_cases().at(GetParam());
  SCOPED_TRACE(c.what);
  bool completed = false;
  for (uint32_t k = 0; k <= 40 && !completed; ++k) {
    SCOPED_TRACE("power cut after " + std::to_string(k) + " commands");
    ASSERT_TRUE(copy_folder(base, device_dir_));
    // 10: the cut came after the operation's last command.
    const int ran = in_restarted_store([&c, k](Sec_store_tee &store) {
      Sec_store_ta ta(store);
      if (int rc = c.before(ta)) return rc;
      rpmb_test_device_fault(nw::RPMB_FAULT_POWER_CUT, k);
      c.op(ta);
      uint8_t block[256];
      return store.device().read_cp_blocks(0, block, sizeof block) == 0 ? 10 : 0;
    });
    ASSERT_TRUE(ran == 0 || ran == 10) << ran;
    completed = ran == 10;
    EXPECT_EQ(in_restarted_store([&c](Sec_store_tee &store) {
                Sec_store_ta ta(store);
                if (int rc = old_or_new(ta, uuid(1), c.one_may_go, c.one_names, 0, c.one_datas)) return 10 + rc;
                if (int rc = old_or_new(ta, uuid(2), true, {"two"}, 1, {kNone, kTwo})) return 20 + rc;
                if (int rc = old_or_new(ta, uuid(3), false, {"three"}, 0, {kNone})) return 30 + rc;
                if (int rc = old_or_new(ta, uuid(4), true, {"four"}, 0, {kNone})) return 40 + rc;
                for (uint8_t n : {1, 2, 3, 4}) {
                  const int rc = ta.delete_ta_info(uuid(n));
                  if (rc != 0 && rc != 1001) return 50 + n;
                }
                if (int t = taken_frame_type(store); t >= 0) return 60 + t;
                return 0;
              }),
              0);
    expect_no_frame_in_use();
    if (HasFailure()) break;  // the first cut that fails tells it
  }
  EXPECT_TRUE(completed || HasFailure()) << "the operation never ran to its end";
}

INSTANTIATE_TEST_SUITE_P(Cases, SecStoreTaPowerCut, ::testing::Range(size_t{0}, power_cut_cases().size()));

// The power goes after k more device commands while TA 1 creates its bound
// data; after the restart TA 2 creates bound data of its own. No TA reads
// the other's data, and every record deletes with 0, leaving no frame taken.
TEST_F(SecStoreTaTest, PowerCutInABindDataCreateLeavesNoFrameShared) {
  fresh_device();
  ASSERT_EQ(in_restarted_store([](Sec_store_tee &store) {
              Sec_store_ta ta(store);
              Sec_ta_record r = record("one", 1);
              if (ta.update_ta_info(uuid(1), &r, true) != 0) return 3;
              r = record("two", 2);
              return ta.update_ta_info(uuid(2), &r, true) != 0 ? 4 : 0;
            }),
            0);
  const std::string before = dir_ + "/before";
  ASSERT_TRUE(copy_folder(device_dir_, before));
  static const std::vector<uint8_t> mine(300, 0xA1), theirs(300, 0xB2);
  bool completed = false;
  for (uint32_t k = 0; k <= 40 && !completed; ++k) {
    SCOPED_TRACE("power cut after " + std::to_string(k) + " commands");
    ASSERT_TRUE(copy_folder(before, device_dir_));
    const int created = in_restarted_store([k](Sec_store_tee &store) {
      rpmb_test_device_fault(nw::RPMB_FAULT_POWER_CUT, k);
      return Sec_store_ta(store).update_ta_bind_data(uuid(1), 0, mine.data(), 0, 300, true) == 0 ? 0 : 1;
    });
    ASSERT_TRUE(created == 0 || created == 1) << created;
    completed = created == 0;
    EXPECT_EQ(in_restarted_store([](Sec_store_tee &store) {
                Sec_store_ta ta(store);
                if (ta.update_ta_bind_data(uuid(2), 0, theirs.data(), 0, 300, true) != 0) return 3;
                std::vector<uint8_t> got(1024);
                uint32_t n = 0;
                if (ta.get_ta_bind_data(uuid(1), 0, 1024, got.data(), &n) == 0 &&
                    (n != 300 || !std::equal(mine.begin(), mine.end(), got.begin())))
                  return 4;  // TA 1 reads bytes that are not its own
                if (ta.get_ta_bind_data(uuid(2), 0, 1024, got.data(), &n) != 0 || n != 300 ||
                    !std::equal(theirs.begin(), theirs.end(), got.begin()))
                  return 5;
                if (ta.delete_ta_info(uuid(1)) != 0) return 6;
                if (ta.delete_ta_info(uuid(2)) != 0) return 7;
                if (int t = taken_frame_type(store); t >= 0) return 10 + t;
                return 0;
              }),
              0);
    expect_no_frame_in_use();
    if (HasFailure()) break;  // the first cut that fails tells it
  }
  EXPECT_TRUE(completed) << "the create never ran to its end";
}

// A frame freed by a commit that stopped after its first control write still
// holds its old bytes. A later commit that frees one frame and takes that one
// (a TA renamed) must not mark it taken before it is written: with the power
// going after k commands of the rename, no frame stays taken after every
// record is deleted, and the old bytes are no name anyone finds.
TEST_F(SecStoreTaTest, PowerCutInARenameTakesNoFrameBeforeItIsWritten) {
  fresh_device();
  ASSERT_EQ(in_restarted_store([](Sec_store_tee &store) {
              Sec_store_ta ta(store);
              Sec_ta_record r = record("one", 1);
              if (ta.update_ta_info(uuid(1), &r, true) != 0) return 3;
              r = record("three", 3);
              if (ta.update_ta_info(uuid(3), &r, true) != 0) return 4;
              // The delete's frees reach the control block; its frames keep
              // their bytes (name entries 0 and 1 share block 196).
              rpmb_test_fail_block(196, RPMB_TEST_WRITE, RPMB_TEST_FAIL_ALWAYS);
              return ta.delete_ta_info(uuid(3)) == 1015 ? 0 : 5;
            }),
            0);
  ASSERT_NE(xxd(196 * 256L + 128, 9), std::string(18, '0')) << "the freed name entry keeps its bytes";
  const std::string before = dir_ + "/before";
  ASSERT_TRUE(copy_folder(device_dir_, before));
  for (uint32_t k = 0; k <= 8; ++k) {
    SCOPED_TRACE("power cut after " + std::to_string(k) + " commands");
    ASSERT_TRUE(copy_folder(before, device_dir_));
    ASSERT_EQ(in_restarted_store([k](Sec_store_tee &store) {
                rpmb_test_device_fault(nw::RPMB_FAULT_POWER_CUT, k);
                Sec_ta_record r = record("uno", 1);
                Sec_store_ta(store).update_ta_info(uuid(1), &r, false);
                return 0;
              }),
              0);
    EXPECT_EQ(in_restarted_store([](Sec_store_tee &store) {
                Sec_store_ta ta(store);
                Sec_ta_record got{};
                if (ta.get_ta_info(uuid(1), &got) != 0) return 3;
                if (std::strcmp(got.name, "three") == 0) return 4;
                if (ta.delete_ta_info(uuid(1)) != 0) return 5;
                if (int t = taken_frame_type(store); t >= 0) return 10 + t;
                return 0;
              }),
              0);
    expect_no_frame_in_use();
    if (HasFailure()) break;
  }
}

// The power goes after k commands of a rename ("one" to "uno"), the new
// name entry in the old one's block or in a block of its own: after the
// restart the TA has its old name or its new one (the new one when the
// rename answered 0), and once every record is deleted no frame is taken.
TEST_F(SecStoreTaTest, PowerCutInARenameKeepsTheOldNameOrTheNew) {
  for (bool own_block : {false, true}) {
    fresh_device();
    ASSERT_EQ(in_restarted_store([own_block](Sec_store_tee &store) {
                Sec_store_ta ta(store);
                Sec_ta_record r = record("one", 1);
                if (ta.update_ta_info(uuid(1), &r, true) != 0) return 3;
                r = record("two", 2);  // name entry 1 fills block 196
                return own_block && ta.update_ta_info(uuid(2), &r, true) != 0 ? 4 : 0;
              }),
              0);
    const std::string before = dir_ + "/before";
    ASSERT_TRUE(copy_folder(device_dir_, before));
    bool completed = false;
    for (uint32_t k = 0; k <= 30 && !completed; ++k) {
      SCOPED_TRACE(std::string(own_block ? "own block" : "shared block") + ", power cut after " +
                   std::to_string(k) + " commands");
      ASSERT_TRUE(copy_folder(before, device_dir_));
      const int renamed = in_restarted_store([k](Sec_store_tee &store) {
        rpmb_test_device_fault(nw::RPMB_FAULT_POWER_CUT, k);
        Sec_ta_record r = record("uno", 1);
        return Sec_store_ta(store).update_ta_info(uuid(1), &r, false) == 0 ? 0 : 1;
      });
      ASSERT_TRUE(renamed == 0 || renamed == 1) << renamed;
      completed = renamed == 0;
      EXPECT_EQ(in_restarted_store([completed](Sec_store_tee &store) {
                  Sec_store_ta ta(store);
                  Sec_ta_record got{};
                  if (ta.get_ta_info(uuid(1), &got) != 0) return 3;
                  const std::string name = got.name;
                  if (name != "uno" && (completed || name != "one")) return 4;
                  for (uint8_t n : {1, 2}) {
                    const int rc = ta.delete_ta_info(uuid(n));
                    if (rc != 0 && rc != 1001) return 4 + n;
                  }
                  return 0;
                }),
                0);
      expect_no_frame_in_use();
      if (HasFailure()) break;
    }
    EXPECT_TRUE(completed) << "the rename never ran to its end";
  }
}

// A TA-information frame that names a name entry not in use (a cut between
// the frames and the control block, here written into the control block):
// the open clears the reference, so a TA that takes the free entry next is
// not given the first TA's name, nor the first its, and both delete
// cleanly.
TEST_F(SecStoreTaTest, AReferenceToAFreeNameEntryIsClearedAtOpen) {
  fresh_device();
  ASSERT_EQ(in_restarted_store([](Sec_store_tee &store) {
              Sec_ta_record r = record("one", 1);
              return Sec_store_ta(store).update_ta_info(uuid(1), &r, true);
            }),
            0);
  patch(188, 4, {0, 0, 0, 0, 0, 0, 0, 0});  // name entries: count 0, bit 0 clear
  EXPECT_EQ(in_restarted_store([](Sec_store_tee &store) {
              Sec_store_ta ta(store);
              Sec_ta_record got{};
              if (ta.get_ta_info(uuid(1), &got) != 0 || got.name[0] != 0) return 3;
              Sec_ta_record r = record("two", 2);
              if (ta.update_ta_info(uuid(2), &r, true) != 0) return 4;
              if (ta.get_ta_info(uuid(1), &got) != 0 || got.name[0] != 0) return 5;  // not "two"
              if (ta.delete_ta_info(uuid(1)) != 0) return 6;
              if (ta.get_ta_info(uuid(2), &got) != 0 || std::strcmp(got.name, "two") != 0) return 7;
              return ta.delete_ta_info(uuid(2)) != 0 ? 8 : 0;
            }),
            0);
  expect_no_frame_in_use();
}

TEST_F(SecStoreTaTest, StoreNotLoadedGives4) {
  rpmb_test_set_geometry(256, 799);
  Sec_store_tee store(device_);
  EXPECT_EQ(store.open(), -1);
  Sec_store_ta ta(store);
  Sec_ta_record r = record("x", 1);
  int32_t counter = 0;
  uint8_t buf[4] = {};
  uint32_t n = 0;
  EXPECT_EQ(ta.get_ta_info(uuid(1), &r), 4);
  EXPECT_EQ(ta.update_ta_info(uuid(1), &r, true), 4);
  EXPECT_EQ(ta.get_ta_bind_data(uuid(1), 0, 4, buf, &n), 4);
  EXPECT_EQ(ta.update_ta_bind_data(uuid(1), 0, buf, 0, 4, true), 4);
  EXPECT_EQ(ta.delete_ta_info(uuid(1)), 4);
  EXPECT_EQ(ta.get_stored_counter(uuid(1), &counter), 4);
  EXPECT_EQ(ta.update_stored_counter(uuid(1), 1), 4);
}

}  // namespace
