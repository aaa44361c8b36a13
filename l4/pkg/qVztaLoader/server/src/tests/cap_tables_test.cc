// Capability tables: the named entries a TA's stack receives, and the
// objects a started task finds in its own table at slots 14 and up.
#include <gtest/gtest.h>
#include <l4/cxx/exceptions>
#include <l4/host/task_process.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cap_push.h"
#include "flag_caps.h"
#include "server_thread.h"
#include "task_cap_target.h"

namespace {

using namespace ZtaLoader;

// Stands in for a TA's stack and keeps what push_caps writes, in push order. The size check leaves
// push at once when it fails, so an entry of the wrong size is not stored and its name is missing
// from names().
struct Vector_stack : Cap_stack {
  std::vector<zta_named_cap> entries;
  void push(void const *data, size_t size) override {
    ASSERT_EQ(size, sizeof(zta_named_cap));
    zta_named_cap e;
    memcpy(&e, data, size);
    entries.push_back(e);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> v;
    // "memory_client_ns" fills all 16 bytes and leaves no room for a terminator, so the length
    // must be bounded here.
    for (auto const &e : entries) v.emplace_back(e.name, strnlen(e.name, 16));
    return v;
  }
};

// uuid_parse yields the bytes in text order, and the fields are put together from the high byte
// down, so the host's byte order does not matter: kRow1 gives timeLow 0xc09c9c5d and timeMid
// 0xaa50. EXPECT is used because ASSERT cannot return from a function with a value.
TEE_UUID uuid(char const *text) {
  uuid_t o;
  EXPECT_EQ(uuid_parse(text, o), 0);
  TEE_UUID u;
  // Widened before the shift: a first byte of 0x80 or more, such as 0xc0 in kRow1, would not fit a
  // signed int once moved up by 24 bits.
  u.timeLow = uint32_t(o[0]) << 24 | uint32_t(o[1]) << 16 | uint32_t(o[2]) << 8 | o[3];
  u.timeMid = uint16_t(o[4] << 8 | o[5]);
  u.timeHiAndVersion = uint16_t(o[6] << 8 | o[7]);
  memcpy(u.clockSeqAndNode, o + 8, 8);
  return u;
}

constexpr char kRow1[] = "c09c9c5d-aa50-4b78-b0e4-6eda61556c3a";
constexpr char kRow7[] = "22e039bb-f736-4adc-a2a7-32e76a1533cc";

using Names = std::vector<std::string>;
// The order counts, since position decides the slot: these six take slots 14 to 19, and whatever a
// case adds starts at 20.
Names const kBase = {"rom", "tee_server", "ta_service", "ta_manager", "ta_ns", "TZ_sem"};
// Twelve names in an order of their own, slots 14 to 25; additions start at 26.
Names const kLegacy = {"tee_server", "ta_service",    "rom",    "TZ_reetime",
                       "TZ_devinf",  "ta_manager",    "ta_ns",  "TZ_vfs",
                       "memory_client", "memory_client_ns", "TZ_sem", "TZ_crypto"};

// The left side is taken by value, so the shared constants stay as they are.
Names operator+(Names a, Names const &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(CapTables, NamesPushedPerRecord) {
  cap_list_entry tui_block[kFlagCapsBlock];
  // Filled before the table below, whose cases keep a pointer to this block and read it during the
  // loop.
  ASSERT_EQ(collect_flag_caps(tui_block, 0x20000000), 2) << "bit 29 alone";
  cap_list_entry const *row1 = find_static_ta_caps(uuid(kRow1));
  ASSERT_NE(row1, nullptr);

  struct {
    char const *what;
    // Filled by position: record version, driver TA, access_caps, the two partitions, the UUID
    // row, the flag block. Versions 0 and 1 both take the legacy list.
    Ta_cap_choice choice;
    Names names;
  } const cases[] = {
      {"version 2, access_caps 0", {2, 0, 0}, kBase},
      {"version 2, access_caps 0x600", {2, 0, 0x600}, kBase + Names{"sst_client", "sst_l1_client"}},
      {"version 2, bits 11-31 select nothing", {2, 0, 0xFFFFF800}, kBase},
      {"version 2 ignores the UUID row and the flags: TZ_key only by bit 7",
       {2, 0, 0x80, true, true, row1, tui_block}, kBase + Names{"TZ_key"}},
      {"every access bit in order", {2, 0, 0x7FF},
       kBase + Names{"TZ_reetime", "TZ_vfs", "icu", "irq_state", "memory_client_ns", "memory_client",
                     "TZ_capmgr", "TZ_key", "TZ_devinf", "sst_client", "sst_l1_client"}},
      {"legacy record of the row-1 TA with both partitions", {1, 0, 0, true, true, row1},
       kLegacy + Names{"sst_client", "sst_l1_client", "TZ_key", "memory_client_ns", "TZ_vfs"}},
      {"legacy driver TA", {0, 1, 0},
       kLegacy + Names{"icu", "irq_state", "memory_client", "memory_client_ns", "TZ_vfs", "TZ_capmgr"}},
      {"legacy record with the trusted-UI server flag", {1, 0, 0, false, false, nullptr, tui_block},
       kLegacy + Names{"tui_notice_s", "tui_display_s"}},
  };
  for (auto const &c : cases) {
    Vector_stack st;
    uint32_t next = push_caps(c.choice, st, kFirstNamedCap);
    EXPECT_EQ(st.names(), c.names) << c.what;
    // The result is the next free index, one step past the last entry: six names starting at slot
    // 14 give slot 20.
    EXPECT_EQ(next, kFirstNamedCap + c.names.size() * kCapStep) << c.what;
    for (size_t i = 0; i < st.entries.size(); ++i) {
      // Slots run on without gaps even where a name comes twice: the legacy row-1 case has 12 + 5
      // entries, slots 14 to 30, with memory_client_ns at both 23 and 29.
      EXPECT_EQ(st.entries[i].cap, (14 + i) << L4_CAP_SHIFT) << c.what;
      EXPECT_EQ(st.entries[i].flags, 0u) << c.what;
    }
  }
}

// Bits 28 and 29 bring two entries each, bits 24 to 26 one each. So 0x31000000 makes 2 + 2 + 1 = 5
// and just fits, while 0x37000000 makes 7 and is refused whole: -1, and no names left in the
// block.
TEST(CapTables, FlagBlockHoldsFiveAndRefusesMore) {
  struct {
    uint32_t flags;
    int count;
    Names names;
  } const cases[] = {
      {0, 0, {}},
      {0x01000000, 1, {"TZ_vfs"}},
      {0x17000000, 5, {"tui_notice_c", "tui_display_c", "memory_client_ns", "TZ_sem", "TZ_vfs"}},
      {0x27000000, 5, {"tui_notice_s", "tui_display_s", "memory_client_ns", "TZ_sem", "TZ_vfs"}},
      {0x37000000, -1, {}},  // seven entries
      {0x31000000, 5, {"tui_notice_c", "tui_display_c", "tui_notice_s", "tui_display_s", "TZ_vfs"}},
  };
  for (auto const &c : cases) {
    cap_list_entry block[kFlagCapsBlock + 1];
    block[kFlagCapsBlock] = {"guard", 7};
    EXPECT_EQ(collect_flag_caps(block, c.flags), c.count) << std::hex << c.flags;
    EXPECT_STREQ(block[kFlagCapsBlock].name, "guard") << "nothing past the block";
    Names got;
    // A null name ends a short list, but a full block has no such end, so the index is bounded
    // too.
    for (unsigned i = 0; i < kFlagCapsBlock && block[i].name; ++i) got.push_back(block[i].name);
    EXPECT_EQ(got, c.names) << std::hex << c.flags;
  }
  // Without a block the result is 0, although this flag would otherwise give one entry.
  EXPECT_EQ(collect_flag_caps(nullptr, 0x01000000), 0);
  // The shared gates exist once, whatever the number of launches.
  l4_cap_idx_t notice = tui_notice_gate();
  EXPECT_TRUE(l4_is_valid_cap(notice));
  cap_list_entry block[kFlagCapsBlock];
  collect_flag_caps(block, 0x10000000);
  EXPECT_EQ(tui_notice_gate(), notice);
  EXPECT_NE(tui_display_gate(), notice);
}

TEST(CapTables, RowsByUuid) {
  struct {
    char const *uuid;
    Names names;
  } const cases[] = {
      {"01020304-0506-0708-090a-0b0c0d0e0f10", {"TZ_key"}},
      {kRow1, {"TZ_key", "memory_client_ns", "TZ_vfs"}},
      {"08010203-0000-0000-0000-000000000000", {"memory_client_ns", "TZ_vfs"}},
      {"ba37cfb1-d8bf-11e7-b42e-060400ef5315", {"TZ_capmgr", "memory_client_ns", "TZ_vfs"}},
      {kRow7, {"sec_manager"}},
      {"01020304-0506-0708-090a-0b0c0d0e0f11", {}},
      {"ffffffff-ffff-ffff-ffff-ffffffffffff", {}},
  };
  for (auto const &c : cases) {
    cap_list_entry const *row = find_static_ta_caps(uuid(c.uuid));
    Names got;
    // A UUID without a row gives a null pointer, which skips the loop and leaves the list empty.
    for (unsigned i = 0; row && i < kStaticCapsPerTa && row[i].name; ++i) got.push_back(row[i].name);
    EXPECT_EQ(got, c.names) << c.uuid;
    // A TA without names must get no row at all, not an empty one. The UUIDs ending in 10 and 11
    // show that the last byte counts in the match.
    EXPECT_EQ(row != nullptr, !c.names.empty()) << c.uuid;
  }
  static_sst_caps const *sst = find_static_sst_caps(uuid(kRow1));
  ASSERT_NE(sst, nullptr);
  EXPECT_STREQ(sst->rpmb_cap, "sst_l1_km");
  EXPECT_STREQ(sst->vfs_cap, "sst_l2_km");
  // kRow7 has a row of named capabilities but none here: the two lookups are independent.
  EXPECT_EQ(find_static_sst_caps(uuid(kRow7)), nullptr);
}

// An object that answers every call with its own number, so a task can
// tell which one sits behind a slot.
struct Numbered : L4::Server_object {
  explicit Numbered(int n) : n_(n) {}
  // The number returned comes back to the caller as the label of the reply, where l4_error reads
  // it.
  int dispatch(l4_umword_t, L4::Ipc::Iostream &) override { return n_; }
  int n_;
};

// The loader's own table and the App_task's gates, each a numbered object
// served by a thread of this test.
class MapCaps : public ::testing::Test {
 protected:
  void SetUp() override {
    L4Re::Util::Object_registry *reg = start_server_thread("cap_objects");
    ASSERT_NE(reg, nullptr);
    Names own = {"rom",    "TZ_reetime", "TZ_devinf", "TZ_vfs",   "memory_client",
                 "memory_client_ns", "TZ_sem", "TZ_crypto", "TZ_key", "icu", "irq_state",
                 "TZ_capmgr"};
    // One entry more than there are names, for the end mark set below.
    table_.resize(own.size() + 1);
    for (size_t i = 0; i < own.size(); ++i) {
      // Table objects count from 100 and the gates below from 1 to 6, so a label also tells which
      // of the two sources a slot was filled from.
      l4_cap_idx_t g = serve(reg, int(100 + i));
      number_[own[i]] = int(100 + i);
      table_[i].cap = g;
      table_[i].flags = 0;
      // Cleared first, as the copy brings no terminator with it.
      memset(table_[i].name, 0, sizeof(table_[i].name));
      memcpy(table_[i].name, own[i].data(), own[i].size());
    }
    table_.back().cap = L4_INVALID_CAP;
    // Flags with all bits set end an L4Re capability list; a search by name stops here.
    table_.back().flags = ~0UL;
    saved_ = l4re_env()->caps;
    // From here the environment points into table_, which must not grow or move until TearDown
    // puts the old list back.
    l4re_env()->caps = table_.data();
    src_.control_gate = serve(reg, 1);
    src_.service_gate = serve(reg, 2);
    src_.ta_ns_gate = serve(reg, 3);
    src_.file_partition = serve(reg, 4);
    src_.rpmb_partition = serve(reg, 5);
    src_.manager_gate = serve(reg, 6);
    number_["tee_server"] = 1;
    number_["ta_service"] = 2;
    number_["ta_ns"] = 3;
    number_["sst_client"] = 4;
    number_["sst_l1_client"] = 5;
    number_["ta_manager"] = 6;
  }
  void TearDown() override {
    l4re_env()->caps = saved_;
    // The objects go with the fixture while their server thread stays. One
    // call through it first: once it answers, it has finished every
    // dispatch the started tasks asked of it.
    l4_msgtag_t t = l4_ipc_call(src_.control_gate, l4_utcb(), l4_msgtag(0, 0, 0, 0), L4_IPC_NEVER);
    EXPECT_EQ(l4_error(t), 1);
  }

  l4_cap_idx_t serve(L4Re::Util::Object_registry *reg, int n) {
    // The registry is given the object's address, so each object is allocated by itself: growth of
    // the vector moves the pointers, not the objects.
    objects_.push_back(std::make_unique<Numbered>(n));
    return reg->register_obj(objects_.back().get()).cap();
  }

  // Maps the choice into a started peer; what the peer finds, slot by slot.
  std::vector<long> started_task_table(Ta_cap_choice const &c) {
#ifdef ZTA_LOADER_TEST_EMULATOR
    setenv("L4RE_EXEC_WRAPPER", ZTA_LOADER_TEST_EMULATOR, 1);
#endif
    L4Re::Host::Task_process task;
    Task_cap_target target(task);
    // Mapping comes before start, so the peer finds its table filled from its first instruction.
    // The caller must have set expect_count_: six names make the next free slot 20.
    EXPECT_EQ(map_caps(c, src_, target, kFirstNamedCap) >> L4_CAP_SHIFT, 14 + expect_count_);
    // Per process: the trees run this test side by side.
    std::string out = ::testing::TempDir() + "zta_cap_peer." + std::to_string(getpid()) + ".txt";
    // A file left by an earlier process with the same pid would otherwise pass for this peer's
    // answer.
    remove(out.c_str());
    EXPECT_EQ(task.start(ZTA_LOADER_TEST_CAP_PEER, {"cap_peer", out}), 0);
    L4Re::Host::Task_process::Exit how;
    EXPECT_EQ(task.wait(60000, &how), 0);
    EXPECT_TRUE(how.exited && how.status == 0);
    std::vector<long> labels;
    std::ifstream in(out);
    unsigned slot;
    long label;
    while (in >> slot >> label) {
      // The peer writes a slot and a label per line; a gap or a change of order in the slots shows
      // here.
      EXPECT_EQ(slot, 14 + labels.size());
      labels.push_back(label);
    }
    return labels;
  }

  std::vector<long> numbers(Names const &names) {
    std::vector<long> v;
    // at() throws for a name without a number, where operator[] would quietly add a 0.
    for (auto const &n : names) v.push_back(number_.at(n));
    return v;
  }

  std::vector<l4re_env_cap_entry_t> table_;
  l4re_env_cap_entry_t *saved_ = nullptr;
  std::vector<std::unique_ptr<Numbered>> objects_;
  std::map<std::string, long> number_;
  Ta_cap_sources src_;
  unsigned expect_count_ = 0;
};

TEST_F(MapCaps, StartedTaskFindsEachObjectInItsSlot) {
  struct {
    char const *what;
    Ta_cap_choice choice;
    Names names;
  } const cases[] = {
      {"version 2, access_caps 0", {2, 0, 0}, kBase},
      {"version 2, access_caps 0x600", {2, 0, 0x600}, kBase + Names{"sst_client", "sst_l1_client"}},
      {"legacy record of the row-1 TA: the row's names again, in slots of their own",
       {1, 0, 0, true, true, find_static_ta_caps(uuid(kRow1))},
       kLegacy + Names{"sst_client", "sst_l1_client", "TZ_key", "memory_client_ns", "TZ_vfs"}},
  };
  for (auto const &c : cases) {
    // Set before the call, which checks the index map_caps returns against it.
    expect_count_ = unsigned(c.names.size());
    EXPECT_EQ(started_task_table(c.choice), numbers(c.names)) << c.what;
  }
}

TEST_F(MapCaps, ANameTheLoaderDoesNotHoldStopsTheLaunch) {
  // The row of kRow7 asks for sec_manager, which SetUp puts neither in the table nor among the
  // gates.
  Ta_cap_choice c{1, 0, 0, false, false, find_static_ta_caps(uuid(kRow7))};
  L4Re::Host::Task_process task;
  Task_cap_target target(task);
  try {
    // Must throw, not skip the name: the names after it would move down a slot. The task is never
    // started here.
    map_caps(c, src_, target, kFirstNamedCap);
    ADD_FAILURE() << "sec_manager is not in the loader's table";
  } catch (L4::Runtime_error const &e) {
    EXPECT_EQ(e.err_no(), -L4_ENOMEM);
  }
}

}  // namespace
