// Client requests through a real loader task, posted the way the gate posts
// them: records are written into simulated normal-world memory with the
// public message layout, and the loader's session layer is a recording
// double, so each row shows what reached the session layer and what came
// back in the record.
#include <gtest/gtest.h>
#include <l4/host/phys_mem.h>
#include <linux/tee.h>
#include <string.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "loader_peer.h"
#include "optee_msg.h"
#include "session_double.h"

namespace {

using L4Re::Host::World;

// Pool offsets in the tests are relative to this address. The pool spans 0x81000000 to 0x8100FFFF,
// so kOtherPool, 1 MiB further on, lies well outside it.
constexpr l4_uint64_t kPool = 0x81000000;
constexpr l4_uint32_t kPoolSize = 0x10000;
constexpr l4_uint64_t kOtherPool = 0x81100000;  // normal world, never registered
constexpr l4_uint64_t kSecure = 0x71000000;     // secure memory
// Preset in ret and origin before a post. A record that still reads this value afterwards was not
// answered, which a preset of 0 could not tell from success.
constexpr l4_uint32_t kSentinel = 0x5A5A5A5A;

// Attribute types of the message interface.
enum : l4_uint64_t { kValueIn = 1, kValueOut = 2, kValueInout = 3, kTmemIn = 9, kTmemOut = 10 };
constexpr l4_uint64_t kMeta = TEE_IOCTL_PARAM_ATTR_META;
constexpr l4_uint64_t kMetaValueIn = kMeta | kValueIn;

// The decoder's names agree with the kernel's interface.
static_assert(OPTEE_MSG_ATTR_META == TEE_IOCTL_PARAM_ATTR_META, "meta bit");
static_assert(OPTEE_MSG_ATTR_TYPE_MASK == TEE_IOCTL_PARAM_ATTR_TYPE_MASK, "type mask");
// Values 3 and 7 belong to no login here, which is why the table uses them as refused logins. The
// combined logins carry their two words in opposite order in the two headers, so they are paired
// by meaning.
static_assert(TEE_LOGIN_PUBLIC == TEE_IOCTL_LOGIN_PUBLIC && TEE_LOGIN_USER == TEE_IOCTL_LOGIN_USER &&
                  TEE_LOGIN_GROUP == TEE_IOCTL_LOGIN_GROUP &&
                  TEE_LOGIN_APPLICATION == TEE_IOCTL_LOGIN_APPLICATION &&
                  TEE_LOGIN_APPLICATION_USER == TEE_IOCTL_LOGIN_USER_APPLICATION &&
                  TEE_LOGIN_APPLICATION_GROUP == TEE_IOCTL_LOGIN_GROUP_APPLICATION,
              "logins");

// One 32-byte parameter slot in record order. For a value, a and b are the payload; for a memory
// reference, a is the physical address and b the size. In an open's second meta parameter, c is
// the login.
struct Param {
  l4_uint64_t attr, a, b, c;
};

// A record as a test states it, before write() lays it out in the pool. num_params can claim more
// parameters than params holds, so a test can post a false count without storing that many.
struct Msg {
  l4_uint32_t cmd;
  l4_uint32_t func;
  l4_uint32_t session;
  std::vector<Param> params;
  long num_params = -1;  // -1: the number of params
};

// Little-endian stores at the offsets of the public layout.
void put32(l4_uint8_t *p, l4_uint32_t v) {
  // Storing byte by byte keeps the result independent of host byte order and alignment: 0x474F4E45
  // becomes 45 4E 4F 47.
  for (int i = 0; i < 4; ++i) p[i] = l4_uint8_t(v >> (8 * i));
}
void put64(l4_uint8_t *p, l4_uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = l4_uint8_t(v >> (8 * i));
}
l4_uint32_t get32(l4_uint8_t const *p) {
  l4_uint32_t v = 0;
  // The cast comes before the shift because a byte promotes to signed int, where 0x80 << 24 would
  // not fit.
  for (int i = 0; i < 4; ++i) v |= l4_uint32_t(p[i]) << (8 * i);
  return v;
}
l4_uint64_t get64(l4_uint8_t const *p) {
  l4_uint64_t v = 0;
  // Widened first, since shifts here reach 56 and would exceed a 32-bit operand.
  for (int i = 0; i < 8; ++i) v |= l4_uint64_t(p[i]) << (8 * i);
  return v;
}

// The open-session meta parameters: a UUID in its RFC 4122 octets, as a
// driver copies a uuid_t into value a and b.
Param uuid_param(char const *text, l4_uint32_t login = 0) {
  uuid_t u;
  EXPECT_EQ(uuid_parse(text, u), 0) << text;
  Param p{kMetaValueIn, 0, 0, login};
  // Copied as raw octets, not converted as numbers: on a little-endian host put64 then writes them
  // to the record in the same order the UUID text has.
  memcpy(&p.a, u, 8);
  memcpy(&p.b, u + 8, 8);
  return p;
}

// libuuid's own text of a UUID, hyphens taken out.
std::string libuuid_text(char const *text) {
  uuid_t u;
  EXPECT_EQ(uuid_parse(text, u), 0) << text;
  // 36 characters of hyphenated text plus the terminating zero.
  char out[37];
  uuid_unparse_lower(u, out);
  std::string s;
  for (char const *c = out; *c; ++c)
    if (*c != '-') s += *c;
  return s;
}

// Each test gets a loader and call and log files of its own, while the simulated physical memory
// is shared by the whole process. Tests write a record through pool_, post its physical address
// through peer_, then read the answer from the same memory and the session calls from the file.
class ClientRequest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    int r = L4Re::Host::phys_mem_create();
    // The regions may exist already when the suite is set up again in one process, so -EEXIST
    // counts as success here and below.
    ASSERT_TRUE(r == 0 || r == -EEXIST);
    // The sizes are cast to l4_uint64_t because the braced list needs every tuple to have the same
    // type; kPoolSize alone is 32 bits wide.
    for (auto [pa, size, world] : {std::tuple{kPool, l4_uint64_t(kPoolSize), World::Normal},
                                   std::tuple{kOtherPool, l4_uint64_t(0x4000), World::Normal},
                                   std::tuple{kSecure, l4_uint64_t(0x4000), World::Secure}}) {
      r = L4Re::Host::phys_mem_add(pa, size, world);
      ASSERT_TRUE(r == 0 || r == -EEXIST);
    }
  }

  void SetUp() override {
    // Per process: the trees run these tests side by side.
    std::string base = ::testing::TempDir() + "zta_loader_" + std::to_string(getpid()) + "_" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name();
    record_ = base + ".calls";
    log_ = base + ".log";
    // Removed before the loader starts: stale lines would satisfy the log searches and upset the
    // call counts, and removing later could take away files already in use.
    remove(record_.c_str());
    remove(log_.c_str());
    peer_ = std::make_unique<Loader_peer>(ZTA_LOADER_TEST_SERVER, record_, log_);
    ASSERT_TRUE(peer_->started());
    pool_ = static_cast<l4_uint8_t *>(L4Re::Host::phys_mem_map(kPool, kPoolSize));
    ASSERT_NE(pool_, nullptr);
    // The memory outlives a single test, so records from an earlier one could still be here.
    memset(pool_, 0, kPoolSize);
  }

  void TearDown() override {
    peer_.reset();
    // TearDown also runs when SetUp stopped at a failed assertion, in which case pool_ is still
    // null.
    if (pool_) L4Re::Host::phys_mem_unmap(pool_, kPoolSize);
  }

  // Writes the record at offset off of the pool, ret, origin and (unless
  // given) session preset to the sentinel, as a careful driver does.
  void write(l4_uint32_t off, Msg const &m) {
    // Offsets 12 and 16 are not written and keep their old content. A test that needs the
    // client_gone word at 16 must set it after this call and before the post.
    l4_uint8_t *r = pool_ + off;
    l4_uint32_t n = m.num_params < 0 ? l4_uint32_t(m.params.size()) : l4_uint32_t(m.num_params);
    put32(r + 0, m.cmd);
    put32(r + 4, m.func);
    put32(r + 8, m.session);
    put32(r + 20, kSentinel);
    put32(r + 24, kSentinel);
    put32(r + 28, n);
    for (size_t i = 0; i < m.params.size(); ++i) {
      // The header takes 32 bytes and each parameter another 32, so parameter 2 of a record at
      // 0x100 starts at 0x160.
      l4_uint8_t *p = r + 32 + 32 * i;
      put64(p, m.params[i].attr);
      put64(p + 8, m.params[i].a);
      put64(p + 16, m.params[i].b);
      put64(p + 24, m.params[i].c);
    }
  }

  l4_uint32_t ret(l4_uint32_t off) const { return get32(pool_ + off + 20); }
  l4_uint32_t origin(l4_uint32_t off) const { return get32(pool_ + off + 24); }
  l4_uint32_t session(l4_uint32_t off) const { return get32(pool_ + off + 8); }
  // Word w of parameter i: 0 is the attribute, 1 to 3 are a, b and c. For example, (0x400, 2, 2)
  // reads offset 0x470, the size of the third parameter.
  l4_uint64_t param_word(l4_uint32_t off, unsigned i, unsigned w) const {
    return get64(pool_ + off + 32 + 32 * i + 8 * w);
  }

  // Reads the whole file afresh, one element per call, and gives an empty list if there is no file
  // yet. Tests compare right after post() returns, so the double's line must have reached the file
  // by then.
  std::vector<std::string> calls() const {
    std::vector<std::string> v;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) v.push_back(line);
    return v;
  }

  std::string log() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::unique_ptr<Loader_peer> peer_;
  l4_uint8_t *pool_ = nullptr;
  std::string record_, log_;
};

// All sixteen octets differ, so any swap of bytes on the way to the session layer changes the
// recorded text.
constexpr char kTa[] = "01020304-0506-0708-090a-0b0c0d0e0f80";
constexpr char kClient[] = "8aa2b4c6-1d2e-4f30-9a41-52c3d4e5f607";

TEST_F(ClientRequest, RecordsTable) {
  ASSERT_EQ(peer_->register_pool(kPool, kPoolSize), 0);
  l4_uint64_t buf = kPool + 0x8000;  // a buffer inside the pool
  // Read back as a little-endian word these bytes are 44332211, the content the input buffer row
  // expects in its call.
  memcpy(pool_ + 0x8000, "\x11\x22\x33\x44", 4);
  Param meta_ta = uuid_param(kTa);
  std::string ta_text = libuuid_text(kTa);
  // What a public login must show as its client, even though that row's record carries kClient.
  std::string zero_uuid(32, '0');
  // Refused records pair this result with origin 3. Opens and invokes that reach the double come
  // back with origin 4, and the forwarded close with origin 3.
  constexpr l4_uint32_t kBad = 0xFFFF0006;
  constexpr l4_uint32_t kUntouched = kSentinel;

  // In call, types holds one hex digit per parameter, the first one rightmost; a memory input, 9
  // in the record, appears there as 5. The count row guards against 32-bit arithmetic: 32 + 32 *
  // 0x7FFFFFFF is 0x1000000000, whose low 32 bits are 0 and would seem to fit. In the row at
  // kPoolSize - 64, three parameters need 128 bytes where 64 remain.
  struct Row {
    char const *what;
    Msg msg;
    l4_int64_t at;  // pool offset of the record; negative: misplace it
    l4_uint32_t ret, origin, session;
    std::string call;  // what the double recorded; empty: no call
  } const rows[] = {
      {"open with two parameters passes none to the TA",
       {0, 0, kSentinel, {meta_ta, uuid_param(kClient, TEE_IOCTL_LOGIN_PUBLIC)}},
       0x100, 0, 4, kDoubleSession,
       "open uuid=" + ta_text + " login=0 client=" + zero_uuid + " types=0000 - - - -"},
      {"open with seven parameters is refused",
       {0, 0, kSentinel, {meta_ta, uuid_param(kClient), {}, {}, {}, {}, {}}},
       0x100, kBad, 3, 0, ""},
      {"login 3 is refused", {0, 0, kSentinel, {meta_ta, uuid_param(kClient, 3)}}, 0x100, kBad, 3, 0, ""},
      {"login 7 is refused", {0, 0, kSentinel, {meta_ta, uuid_param(kClient, 7)}}, 0x100, kBad, 3, 0, ""},
      {"a meta attribute with a type other than value input is refused",
       {0, 0, kSentinel, {meta_ta, {kMeta | kValueInout, 0, 0, 0}}}, 0x100, kBad, 3, 0, ""},
      {"application login passes the client UUID",
       {0, 0, kSentinel, {meta_ta, uuid_param(kClient, TEE_IOCTL_LOGIN_APPLICATION), {kValueIn, 7, 8, 0}}},
       0x100, 0, 4, kDoubleSession,
       "open uuid=" + ta_text + " login=4 client=" + libuuid_text(kClient) + " types=0001 v1:7,8 - - -"},
      {"value with upper bits set reaches the TA as its low half",
       {1, 0x77, kDoubleSession, {{kValueInout, 0xFFFFFFFF00000001ull, 0x1234567800000002ull, 9}}},
       0x200, 0, 4, kDoubleSession, "invoke session=5e55 cmd=77 types=0003 v3:1,2 - - -"},
      {"memory reference of size 0 is refused",
       {1, 1, kDoubleSession, {{kTmemIn, buf, 0, 0}}}, 0x200, kBad, 3, kDoubleSession, ""},
      {"memory reference outside the pool is refused",
       {1, 1, kDoubleSession, {{kTmemIn, kOtherPool, 16, 0}}}, 0x200, kBad, 3, kDoubleSession, ""},
      {"memory reference running past the pool end is refused",
       {1, 1, kDoubleSession, {{kTmemIn, kPool + kPoolSize - 8, 16, 0}}}, 0x200, kBad, 3, kDoubleSession, ""},
      {"meta attribute on a TA parameter is refused",
       {1, 1, kDoubleSession, {{kMeta | kValueIn, 1, 2, 0}}}, 0x200, kBad, 3, kDoubleSession, ""},
      {"non-contiguous buffer is refused",
       {1, 1, kDoubleSession, {{0x200 | kTmemIn, buf, 4, 0}}}, 0x200, kBad, 3, kDoubleSession, ""},
      {"unknown attribute type is refused",
       {1, 1, kDoubleSession, {{5, buf, 4, 0}}}, 0x200, kBad, 3, kDoubleSession, ""},
      {"invoke with five parameters is refused",
       {1, 1, kDoubleSession, {{}, {}, {}, {}, {}}}, 0x200, kBad, 3, kDoubleSession, ""},
      {"input buffer reaches the TA at its place in the pool",
       {1, 2, kDoubleSession, {{kTmemIn, buf, 4, 0}, {}}}, 0x200, 0, 4, kDoubleSession,
       "invoke session=5e55 cmd=2 types=0005 m5:4:44332211 - - -"},
      {"close with a parameter is refused", {2, 0, kDoubleSession, {{}}}, 0x300, kBad, 3, kDoubleSession, ""},
      {"close of an unknown session reports success from the TEE",
       {2, 0, 0x999, {}}, 0x300, 0, 3, 0x999, "close session=999"},
      {"unknown command gets bad parameters", {7, 0, kSentinel, {}}, 0x300, kBad, 3, kSentinel, ""},
      {"misaligned record is left as it is", {2, 0, 0x999, {}}, -0x304, kUntouched, kUntouched, 0x999, ""},
      {"record running past the pool is left as it is",
       {2, 0, 0x999, {}, 3}, kPoolSize - 64, kUntouched, kUntouched, 0x999, ""},
      {"record whose count runs past 2^32 bytes is left as it is",
       {2, 0, 0x999, {}, 0x7FFFFFFF}, 0x300, kUntouched, kUntouched, 0x999, ""},
      {"header past the pool end is left as it is", {2, 0, 0x999, {}}, -l4_int64_t(kPoolSize - 16),
       kUntouched, kUntouched, 0x999, ""},
  };
  for (auto const &row : rows) {
    // All rows share one loader and one call file, so a row is judged by how much the file grew.
    size_t before = calls().size();
    // The sign is just a mark for the reader: -0x304 is posted at 0x304, and it is that offset
    // which is misaligned.
    l4_uint32_t off = l4_uint32_t(row.at < 0 ? -row.at : row.at);
    // Clears the 256-byte block around the record so nothing of the previous row is left. That is
    // exactly the size of the largest record here: 32 + 7 * 32 bytes.
    memset(pool_ + (off & ~0xFFu), 0, 0x100);
    // Asks whether the header fits, not the whole record. At 0xFFC0 it does and write() is used;
    // at 0xFFF0 it would end at 0x10010, past the pool.
    if (off + 32 <= kPoolSize) {
      write(off, row.msg);
    } else {
      // Only the part inside the pool can be written.
      l4_uint8_t head[32];
      memset(head, 0, sizeof(head));
      put32(head + 20, kSentinel);
      put32(head + 24, kSentinel);
      put32(head + 8, row.msg.session);
      // Copies just the 16 bytes up to the pool's end. The sentinels at 20 and 24 fall beyond
      // them, so the session word at 8 is what the check below compares.
      memcpy(pool_ + off, head, kPoolSize - off);
    }
    // Posting succeeds even for refused or ignored records; the outcome is in the record, not in
    // this status.
    ASSERT_EQ(peer_->post(kPool + off, 0x1000), 0) << row.what;
    if (off + 32 <= kPoolSize) {
      EXPECT_EQ(ret(off), row.ret) << row.what;
      EXPECT_EQ(origin(off), row.origin) << row.what;
      EXPECT_EQ(session(off), row.session) << row.what;
    } else {
      EXPECT_EQ(get32(pool_ + off + 8), row.msg.session) << row.what;
    }
    auto after = calls();
    if (row.call.empty()) {
      EXPECT_EQ(after.size(), before) << row.what;
    } else {
      // Stops the test on a mismatch, because back() below needs a line that this row added.
      ASSERT_EQ(after.size(), before + 1) << row.what;
      EXPECT_EQ(after.back(), row.call) << row.what;
    }
  }
}

TEST_F(ClientRequest, OutputsComeBackWithZeroUpperHalves) {
  ASSERT_EQ(peer_->register_pool(kPool, kPoolSize), 0);
  l4_uint64_t buf = kPool + 0x8000;
  memset(pool_ + 0x8000, 0x11, 16);
  // The upper halves are preset to ones, so a loader that stored just the low 32 bits would leave
  // them visible.
  write(0x400, {1, 5, kDoubleSession,
                {{kValueOut, 0xFFFFFFFF00000000ull, 0xFFFFFFFF00000000ull, 0xC0FFEE},
                 {kValueIn, 0xFFFFFFFF00000003ull, 4, 0},
                 {kTmemOut, buf, 16, 0xABC}}});
  ASSERT_EQ(peer_->post(kPool + 0x400, 0x1000), 0);
  EXPECT_EQ(ret(0x400), 0u);
  // The double's values have their top bit set, so widening them through a signed type would show
  // up as ones in the upper half.
  EXPECT_EQ(param_word(0x400, 0, 1), 0xA0000000ull) << "value a, upper half zero";
  EXPECT_EQ(param_word(0x400, 0, 2), 0xB0000000ull) << "value b, upper half zero";
  EXPECT_EQ(param_word(0x400, 0, 3), 0xC0FFEEull) << "value c is not written";
  EXPECT_EQ(param_word(0x400, 1, 1), 0xFFFFFFFF00000003ull) << "inputs are not written";
  EXPECT_EQ(param_word(0x400, 2, 1), buf) << "the buffer address is not written";
  // The record offered 16, so 15 proves that the size was written back.
  EXPECT_EQ(param_word(0x400, 2, 2), 15ull) << "the size the TA produced";
  for (int i = 0; i < 16; ++i) EXPECT_EQ(pool_[0x8000 + i], 0xC2) << "TA output in the buffer";

  // An open with outputs writes them behind the two meta parameters.
  write(0x500, {0, 0, kSentinel, {uuid_param(kTa), uuid_param(kClient), {kValueOut, 0, 0, 0}}});
  ASSERT_EQ(peer_->post(kPool + 0x500, 0x1000), 0);
  EXPECT_EQ(ret(0x500), 0u);
  EXPECT_EQ(session(0x500), kDoubleSession);
  EXPECT_EQ(param_word(0x500, 2, 1), 0xA0000000ull);
  // Results stored without skipping the two meta parameters would land here, over the TA's UUID.
  EXPECT_NE(param_word(0x500, 0, 1), 0xA0000000ull) << "meta parameters untouched";
}

// The normal world marks the record of an open whose client went away in
// its client_gone word (offset 16): only that exact word says gone, in the
// record's byte order, whatever else the word holds.
TEST_F(ClientRequest, OnlyTheGoneMarkSaysAnOpensClientWentAway) {
  ASSERT_EQ(peer_->register_pool(kPool, kPoolSize), 0);
  struct Row {
    l4_uint32_t word;
    bool gone;
    char const *what;
  } const rows[] = {
      {0, false, "a word left zero"},
      {0x474F4E45, true, "the mark"},
      {0x474F4E44, false, "the mark with its lowest bit off"},
      {0x454E4F47, false, "the mark's bytes the other way round"},
      {0xFFFFFFFF, false, "every bit set"},
  };
  for (Row const &row : rows) {
    SCOPED_TRACE(row.what);
    // Every row reuses this record, so the open is written anew each time to bring back the
    // session preset and the answer sentinels.
    write(0x600, {0, 0, kSentinel, {uuid_param(kTa), uuid_param(kClient)}});
    put32(pool_ + 0x600 + 16, row.word);
    ASSERT_EQ(peer_->post(kPool + 0x600, 0x1000), 0);
    // The mark does not make the open fail; it is passed on to the session layer, which records
    // it.
    EXPECT_EQ(ret(0x600), 0u);
    auto after = calls();
    ASSERT_FALSE(after.empty());
    // The length test comes first because size() - 5 would wrap around on a shorter line.
    EXPECT_EQ(after.back().size() > 5 && after.back().compare(after.back().size() - 5, 5, " gone") == 0, row.gone)
        << after.back();
  }
}

TEST_F(ClientRequest, PoolIsRegisteredOnceAndOnlyFromNormalWorldMemory) {
  write(0x100, {2, 0, 0x999, {}});
  ASSERT_EQ(peer_->post(kPool + 0x100, 0x1000), 0);
  EXPECT_EQ(ret(0x100), kSentinel) << "no pool yet: every record is refused";

  EXPECT_EQ(peer_->register_pool(kSecure, 0x4000), 0) << "status 0 whatever the outcome";
  // Registration returns 0 either way, so the log is what tells the outcomes apart. This check
  // must precede the valid registration, whose success line would stay in the log.
  EXPECT_EQ(log().find("shm_pool register success"), std::string::npos);
  EXPECT_NE(log().find("failed (-"), std::string::npos) << "secure memory is refused";
  EXPECT_EQ(peer_->register_pool(kPool, 0), 0);
  EXPECT_NE(log().find("shm pool size == 0"), std::string::npos);

  // Succeeds after two failed attempts, which shows that a refused registration does not use up
  // the single pool.
  ASSERT_EQ(peer_->register_pool(kPool, kPoolSize), 0);
  EXPECT_NE(log().find("shm_pool register success, pa 0x81000000"), std::string::npos) << log();
  // Posted again without rewriting it: the first post left the record as it was.
  ASSERT_EQ(peer_->post(kPool + 0x100, 0x1000), 0);
  EXPECT_EQ(ret(0x100), 0u);

  // A second pool, even elsewhere, is ignored: the first one stays.
  ASSERT_EQ(peer_->register_pool(kOtherPool, 0x4000), 0);
  EXPECT_NE(log().find("shm pool already registered"), std::string::npos);
  auto *other = static_cast<l4_uint8_t *>(L4Re::Host::phys_mem_map(kOtherPool, 0x4000));
  ASSERT_NE(other, nullptr);
  memset(other, 0, 64);
  // A close with session 0 and no parameters, well formed apart from its place, so the untouched
  // sentinel is due to the pool it lies in.
  put32(other + 0, 2);
  put32(other + 20, kSentinel);
  ASSERT_EQ(peer_->post(kOtherPool, 0x1000), 0);
  EXPECT_EQ(get32(other + 20), kSentinel);
  L4Re::Host::phys_mem_unmap(other, 0x4000);
  // Rewritten to bring back the sentinel; the earlier answer left 0 in ret, which would pass the
  // check below without any new answer.
  write(0x100, {2, 0, 0x999, {}});
  ASSERT_EQ(peer_->post(kPool + 0x100, 0x1000), 0);
  EXPECT_EQ(ret(0x100), 0u);
}

TEST_F(ClientRequest, WithoutItsAuxiliaryBlockTheLoaderDoesNotStart) {
  // Drops the loader from SetUp first, so that two of them do not share the same call and log
  // files.
  peer_.reset();
  peer_ = std::make_unique<Loader_peer>(ZTA_LOADER_TEST_SERVER, record_, log_, false);
  // Starting the process still works; the failure shows in its non-zero end status and in the log.
  ASSERT_TRUE(peer_->started());
  EXPECT_NE(peer_->wait_end(60000), 0);
  EXPECT_NE(log().find("l4re_aux not found"), std::string::npos) << log();
}

TEST_F(ClientRequest, UnknownOpcodesAreAnsweredWithStatusZero) {
  // The status is 0 for known and unknown opcodes alike, so the log line is the evidence that 9
  // was not recognised.
  EXPECT_EQ(peer_->call({9}), 0);
  EXPECT_NE(log().find("Unknown opcode 9"), std::string::npos);
  EXPECT_EQ(peer_->call({3, 1, 2}), 0) << "words after operation 3 are ignored";
}

}  // namespace
