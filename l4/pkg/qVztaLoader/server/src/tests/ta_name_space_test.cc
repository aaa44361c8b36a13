// The TA name space over real IPC: images opened from the boot modules of a
// real rom service or from the verifier double, each handed out once and
// only through the gate of the launch that opened it.
#include <gtest/gtest.h>
#include <l4/host/task_process.h>
#include <l4/re/c/rm.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/re/namespace.h>
#include <l4/sys/factory.h>
#include <l4/sys/ipc.h>
#include <l4/sys/task.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ta_name_space.h"
#include "verify_double.h"

namespace {

using namespace ZtaLoader;

constexpr char kBuiltinText[] = "0102030405060708090a0b0c0d0e0f80";
// The same 16 bytes as the text above, field by field: timeLow 0x01020304 is spelled "01020304",
// most significant digit first.
constexpr TEE_UUID kBuiltin = {0x01020304, 0x0506, 0x0708,
                               {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x80}};
constexpr TEE_UUID kVerified = {0x8aa2b4c6, 0x1d2e, 0x4f30,
                                {0x9a, 0x41, 0x52, 0xc3, 0xd4, 0xe5, 0xf6, 0x07}};
constexpr char kVerifiedText[] = "8aa2b4c61d2e4f309a4152c3d4e5f607";
// Two 4096-byte pages and 133 bytes, so a dataspace size rounded up to whole pages would fail the
// comparison.
constexpr size_t kImageSize = 8325;

// The generator is seeded, so a given seed yields the same bytes on every run; seeds 1 and 2 keep
// the two images apart.
std::vector<char> bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<char> v(n);
  for (auto &c : v) c = char(gen());
  return v;
}

// The bytes of a dataspace, read through an attachment.
std::vector<char> ds_bytes(l4_cap_idx_t ds) {
  long size = l4re_ds_size(ds);
  // An error or an empty dataspace gives an empty vector, which then fails the caller's comparison
  // with the image.
  if (size <= 0) return {};
  void *at = nullptr;
  if (l4re_rm_attach(&at, size, L4RE_RM_SEARCH_ADDR | L4RE_RM_READ_ONLY, ds, 0, 12) != 0) return {};
  std::vector<char> v(static_cast<char *>(at), static_cast<char *>(at) + size);
  l4re_rm_detach(at);
  return v;
}

// A query laid out word by word as a sender does: label, operation, length,
// then the name bytes from the low byte of each word.
long raw_query(l4_cap_idx_t gate, long label, l4_uint32_t op, std::string const &name,
               l4_uint32_t length, l4_cap_idx_t slot) {
  // The length word comes from the caller, not from name.size(), so a case can claim a length that
  // does not match the bytes sent.
  std::vector<l4_uint32_t> w = {op, length};
  for (size_t i = 0; i < name.size(); ++i) {
    // A new word starts at every fourth character: "0102" is packed as 0x32303130, and a 32-digit
    // name fills 8 words, 10 with operation and length.
    if (i % 4 == 0) w.push_back(0);
    w.back() |= l4_uint32_t(l4_uint8_t(name[i])) << (8 * (i % 4));
  }
  l4_utcb_t *u = l4_utcb();
  for (size_t i = 0; i < w.size() && i < L4_UTCB_GENERIC_DATA_SIZE; ++i)
    l4_utcb_mr_u(u)->mr[i] = w[i];
  l4_utcb_br_u(u)->bdr = 0;
  // Names the slot that receives the capability in the reply; without a receive item the dataspace
  // could not be delivered.
  l4_utcb_br_u(u)->br[0] = slot | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP;
  unsigned n = w.size() < size_t(L4_UTCB_GENERIC_DATA_SIZE) ? unsigned(w.size()) : unsigned(L4_UTCB_GENERIC_DATA_SIZE);
  return l4_error(l4_ipc_call(gate, u, l4_msgtag(label, n, 0, 0), L4_IPC_NEVER));
}

// Sets up one rom service, image folder and environment table for the whole suite. Tests share
// these and the name space, so each makes its own owner and releases it at the end, and compares
// sizes and call counts with a value taken or cleared beforehand.
class TaNameSpace : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/zta_ta_ns.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    image_ = bytes(kImageSize, 1);
    verified_ = bytes(3000, 2);
    write(dir_ + "/test_zta", image_);
    write(dir_ + "/verified.elf", verified_);
#ifdef ZTA_LOADER_TEST_EMULATOR
    setenv("L4RE_EXEC_WRAPPER", ZTA_LOADER_TEST_EMULATOR, 1);
#endif
    rom_gate_ = l4re_util_cap_alloc();
    // The gate is created with no thread bound to it, then passed to the child process under the
    // name "rom".
    ASSERT_EQ(l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, rom_gate_, L4_INVALID_CAP, 0)), 0);
    rom_ = new L4Re::Host::Task_process;
    ASSERT_EQ(rom_->add_named_cap("rom", rom_gate_, L4_CAP_FPAGE_RWSD), 0);
    ASSERT_EQ(rom_->start(ZTA_LOADER_TEST_ROM, {"rom", dir_}), 0);
    // The delete right is dropped only now, since add_named_cap above hands the gate over with the
    // full set of rights.
    l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(rom_gate_, 0, L4_CAP_FPAGE_D), L4_FP_ALL_SPACES);
    // The loader's own table: "rom" is all open_image_file needs.
    table_[0] = {rom_gate_, 0, "rom"};
    // Flags of all ones mark the end of the table; a search by name would run past the array
    // without this entry.
    table_[1] = {L4_INVALID_CAP, ~0UL, ""};
    // The environment belongs to the whole process, so the old table is kept for TearDownTestSuite
    // to put back.
    saved_ = l4re_env()->caps;
    l4re_env()->caps = table_;
    verify_accept(kVerifiedText, dir_ + "/verified.elf");
  }
  static void TearDownTestSuite() {
    l4re_env()->caps = saved_;
    rom_->kill(SIGKILL);
    // Reaps the killed process before its object is deleted.
    rom_->wait(-1, nullptr);
    delete rom_;
    std::string cmd = "rm -rf " + dir_;
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  static void write(std::string const &path, std::vector<char> const &v) {
    std::ofstream f(path, std::ios::binary);
    f.write(v.data(), std::streamsize(v.size()));
  }

  // A query through the gate as the task runtime makes it.
  long query(l4_cap_idx_t gate, std::string const &name, l4_cap_idx_t *ds) {
    *ds = l4re_util_cap_alloc();
    long r = l4re_ns_query(gate, name.c_str(), unsigned(name.size()), *ds, L4_IPC_NEVER);
    // Any result but 0 gives the slot back and leaves *ds invalid; on 0 the caller owns the
    // capability and must free it.
    if (r != 0) {
      l4re_util_cap_free(*ds);
      *ds = L4_INVALID_CAP;
    }
    return r;
  }

  static std::string dir_;
  static std::vector<char> image_, verified_;
  static l4_cap_idx_t rom_gate_;
  static L4Re::Host::Task_process *rom_;
  static l4re_env_cap_entry_t table_[2];
  static l4re_env_cap_entry_t *saved_;
};

std::string TaNameSpace::dir_;
std::vector<char> TaNameSpace::image_, TaNameSpace::verified_;
l4_cap_idx_t TaNameSpace::rom_gate_;
L4Re::Host::Task_process *TaNameSpace::rom_;
l4re_env_cap_entry_t TaNameSpace::table_[2];
l4re_env_cap_entry_t *TaNameSpace::saved_;

// The product serves exactly these images without the verifier; the tests'
// own TAs (the test build's table) are unknown to it. The test links the
// product's empty test table, as the product's loader does.
TEST(BuiltinTable, TheProductServesOnlyItsThreeBuiltInImages) {
  // The UUIDs in this test differ only in the first and last byte of clockSeqAndNode; uuid(0x09,
  // 0x80) equals kBuiltin.
  auto uuid = [](uint8_t eighth, uint8_t last) {
    return TEE_UUID{0x01020304, 0x0506, 0x0708, {eighth, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, last}};
  };
  struct {
    TEE_UUID uuid;
    char const *path;
  } const product[] = {
      {uuid(0x09, 0x80), "rom/test_zta"},
      {uuid(0x09, 0x81), "rom/test_zta_client"},
      {uuid(0x99, 0x90), "rom/test_driver"},
  };
  // Counts the rows of both tables up to the row with zero timeLow and an empty path. The lookups
  // below would not notice an extra row with some other UUID; this count does.
  size_t rows = 0;
  for (builtin_ta const *table : {builtin_ta_table, test_ta_table})
    for (builtin_ta const *b = table; b->uuid.timeLow != 0 || b->path[0] != 0; ++b) ++rows;
  EXPECT_EQ(rows, 3u) << "rows of the product's tables";
  for (auto const &p : product) {
    char const *path = builtin_ta_path(p.uuid);
    ASSERT_NE(path, nullptr) << p.path;
    EXPECT_STREQ(path, p.path);
  }
  TEE_UUID const test_only[] = {uuid(0x09, 0x82), uuid(0x09, 0x83), uuid(0x99, 0x91), uuid(0x99, 0x92),
                                uuid(0x99, 0x93), uuid(0x09, 0x86), uuid(0x09, 0x87), uuid(0x09, 0x85),
                                uuid(0x09, 0x88), uuid(0x09, 0x89), uuid(0x09, 0x8a)};
  for (TEE_UUID const &u : test_only)
    EXPECT_EQ(builtin_ta_path(u), nullptr) << "a test TA, last byte " << int(u.clockSeqAndNode[7]);
}

TEST_F(TaNameSpace, BuiltinImageComesFromRomOnceWithoutTheVerifier) {
  Ta_name_space &ns = get_ta_name_space();
  uint32_t owner = ns.new_owner();
  // Compared as a difference, because earlier tests may have left calls in the shared list.
  size_t calls = verify_calls().size();
  l4_cap_idx_t img = open_ta_image(kBuiltin, owner);
  ASSERT_TRUE(l4_is_valid_cap(img));
  EXPECT_EQ(verify_calls().size(), calls) << "a built-in UUID is not verified";

  char full[kTaNsFullNameLen];
  ta_ns_lookup_name(img, full);
  EXPECT_STREQ(full, (std::string("ta_ns/") + kBuiltinText).c_str());

  l4_cap_idx_t gate = ns.gate_for(owner);
  ASSERT_TRUE(l4_is_valid_cap(gate));
  l4_cap_idx_t ds;
  ASSERT_EQ(query(gate, kBuiltinText, &ds), 0);
  EXPECT_EQ(ds_bytes(ds), image_) << "exactly the boot module's bytes";
  l4re_util_cap_free_um(ds);
  // The successful query above used up the entry, so the same name through the same gate now finds
  // nothing.
  EXPECT_EQ(query(gate, kBuiltinText, &ds), -L4_ENOENT) << "each image is fetched once";
  try {
    ta_ns_lookup_name(img, full);
    ADD_FAILURE() << "the entry is gone";
  } catch (L4::Runtime_error const &e) {
    EXPECT_EQ(e.err_no(), -L4_ENOENT);
    EXPECT_STREQ(e.extra_str(), "TA is not loaded yet");
  }
  ns.release_owner(owner);
}

TEST_F(TaNameSpace, OtherImagesComeFromTheVerifier) {
  Ta_name_space &ns = get_ta_name_space();
  uint32_t owner = ns.new_owner();
  // Emptied so that the open below must account for exactly one call, at index 0.
  verify_calls().clear();
  l4_cap_idx_t img = open_ta_image(kVerified, owner);
  ASSERT_TRUE(l4_is_valid_cap(img));
  ASSERT_EQ(verify_calls().size(), 1u);
  EXPECT_EQ(verify_calls()[0].package, "com.harlowcrest.ztatee");
  EXPECT_EQ(verify_calls()[0].uuid_text, kVerifiedText);
  l4_cap_idx_t ds;
  // The name as a caller that counts the terminating zero sends it.
  ASSERT_EQ(query(ns.gate_for(owner), std::string(kVerifiedText, 33), &ds), 0);
  EXPECT_EQ(ds_bytes(ds), verified_);
  l4re_util_cap_free_um(ds);

  size_t before = ns.size();
  TEE_UUID unknown = kVerified;
  // Flipping the lowest bit turns 0x8aa2b4c6 into 0x8aa2b4c7, a UUID that verify_accept was never
  // told about.
  unknown.timeLow ^= 1;
  EXPECT_FALSE(l4_is_valid_cap(open_ta_image(unknown, owner))) << "refused by the verifier";
  EXPECT_EQ(ns.size(), before) << "no entry for a refused image";
  ns.release_owner(owner);
}

TEST_F(TaNameSpace, EntriesBelongToTheirOwner) {
  Ta_name_space &ns = get_ta_name_space();
  uint32_t a = ns.new_owner(), b = ns.new_owner();
  l4_cap_idx_t first = open_ta_image(kBuiltin, a);
  // Opening the same UUID twice for one owner must make two entries, each good for one fetch.
  l4_cap_idx_t second = open_ta_image(kBuiltin, a);
  ASSERT_TRUE(l4_is_valid_cap(first) && l4_is_valid_cap(second));
  EXPECT_NE(first, second);
  l4_cap_idx_t ds;
  // The failed query must not use anything up either: both fetches through a's gate still succeed
  // below.
  EXPECT_EQ(query(ns.gate_for(b), kBuiltinText, &ds), -L4_ENOENT)
      << "another TA's gate cannot take the entry";
  char full[kTaNsFullNameLen];
  ASSERT_EQ(query(ns.gate_for(a), kBuiltinText, &ds), 0);
  l4re_util_cap_free_um(ds);
  // Both entries have the same name, so only looking them up by capability tells which one was
  // handed out: the older goes first.
  EXPECT_TRUE(ns.lookup_name(second, full)) << "the first entry went first";
  EXPECT_FALSE(ns.lookup_name(first, full));
  ASSERT_EQ(query(ns.gate_for(a), kBuiltinText, &ds), 0);
  l4re_util_cap_free_um(ds);

  // A released owner's entries go with it.
  open_ta_image(kBuiltin, b);
  // Taken after b's open, and both of a's entries are already fetched, so the drop of one is b's
  // unfetched entry.
  size_t before = ns.size();
  ns.release_owner(b);
  EXPECT_EQ(ns.size(), before - 1);
  ns.release_owner(a);
}

TEST_F(TaNameSpace, MalformedQueries) {
  Ta_name_space &ns = get_ta_name_space();
  uint32_t owner = ns.new_owner();
  ASSERT_TRUE(l4_is_valid_cap(open_ta_image(kBuiltin, owner)));
  l4_cap_idx_t gate = ns.gate_for(owner);
  // One receive slot serves all the queries, as only the last one is expected to deliver a
  // capability.
  l4_cap_idx_t slot = l4re_util_cap_alloc();
  std::string name = kBuiltinText;
  struct {
    char const *what;
    long label;
    // The length the query claims. All 32 digits are sent each time, so 31 asks for a prefix and
    // 41 for more than was sent.
    l4_uint32_t op, length;
    long result;
  } const cases[] = {
      {"parent protocol label", 0x4002, 0, 32, -L4_EBADPROTO},
      {"opcode 1", 0x4001, 1, 32, -L4_ENOSYS},
      {"length past the 40-byte name", 0x4001, 0, 41, -L4_ENOENT},
      {"length past the register area", 0x4001, 0, 0xFFFFFFF0, -L4_ENOENT},
      {"length 249, just past the area", 0x4001, 0, 249, -L4_ENOENT},
      {"a prefix of the name", 0x4001, 0, 31, -L4_ENOENT},
  };
  for (auto const &c : cases)
    EXPECT_EQ(raw_query(gate, c.label, c.op, name, c.length, slot), c.result) << c.what;
  // An entry can be fetched only once, so this success shows that none of the refused queries
  // consumed it.
  EXPECT_EQ(raw_query(gate, 0x4001, 0, name, 32, slot), 0) << "the entry survived them all";
  l4re_util_cap_free_um(slot);
  ns.release_owner(owner);
}

}  // namespace
