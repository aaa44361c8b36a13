// VSD requests as the loader's verifier client lays them out, decoded from a
// register area that is the last thing in its heap block: in the ASan tree
// any read past the 252 bytes is a failure.
#include <gtest/gtest.h>
#include <l4/sys/types.h>
#include <l4/sys/utcb.h>

#include <cstring>
#include <memory>
#include <string>

#include "sec_ta_identity.h"
#include "sec_uuid_text.h"
#include "vsd_request.h"

namespace {

constexpr unsigned kAreaBytes = 4 * L4_UTCB_GENERIC_DATA_SIZE;
static_assert(kAreaBytes == 252, "the register area that travels");

// The bytes of a request, written as the client writes them: 32-bit words
// little-endian, a string as its length word and bytes, the next item at
// the next multiple of 4.
struct Request {
  uint8_t bytes[kAreaBytes] = {};
  unsigned pos = 4;
  long label = kVsdLabel;
  unsigned words = 0;  // 0: as many as the bytes written

  Request &op(uint32_t v) { return word_at(0, v); }
  Request &word_at(unsigned at, uint32_t v) {
    for (unsigned b = 0; b < 4; ++b) bytes[at + b] = uint8_t(v >> (8 * b));
    return *this;
  }
  Request &str(const std::string &s, uint32_t length_word) {
    word_at(pos, length_word);
    std::memcpy(bytes + pos + 4, s.data(), s.size());
    pos += 4 + ((unsigned(s.size()) + 3) & ~3u);
    return *this;
  }
  Request &str(const std::string &s) { return str(s, uint32_t(s.size())); }
  // Fills the rest of the area with text, as registers a longer earlier
  // message left behind.
  Request &fill_rest(char c) {
    for (unsigned i = pos; i < kAreaBytes; ++i) bytes[i] = uint8_t(c);
    return *this;
  }

  long decode(Sec_ta_query *q) const {
    // Exactly one register area in its own heap block.
    auto mr = std::make_unique<l4_msg_regs_t>();
    for (unsigned w = 0; w < L4_UTCB_GENERIC_DATA_SIZE; ++w) {
      l4_umword_t v = 0;
      for (unsigned b = 0; b < 4; ++b) v |= l4_umword_t(bytes[4 * w + b]) << (8 * b);
      // On a 64-bit host only the low half of a register travels.
      if (sizeof(l4_umword_t) > 4) v |= l4_umword_t(~0ull << 32);
      mr->mr[w] = v;
    }
    unsigned n = words ? words : (pos + 3) / 4;
    return vsd_decode_query(l4_msgtag(label, n, 0, 0), mr.get(), q);
  }
};

constexpr char kPackage[] = "com.harlowcrest.ztatee";

TEE_UUID uuid_of(const char *text) {
  TEE_UUID u = {};
  for (const Sec_ta_identity &t : kSecRpmbExemptTas) {
    char s[kSecUuidTextLen + 1];
    sec_uuid_text(t.uuid, s);
    if (std::strcmp(s, text) == 0) u = t.uuid;
  }
  return u;
}

std::string uuid_text(const TEE_UUID &u) {
  char s[kSecUuidTextLen + 1];
  sec_uuid_text(u, s);
  return s;
}

TEST(VsdRequest, LabelAndOperationAreCheckedFirst) {
  Sec_ta_query q;
  Request r;
  r.op(0).str(kPackage).str("c09c9c5daa504b78b0e46eda61556c3a");
  r.label = 0x4002;
  EXPECT_EQ(r.decode(&q), kVsdBadLabel);
  r.label = kVsdLabel;
  r.op(1);
  EXPECT_EQ(r.decode(&q), kVsdBadOp);
  // A request without words counts as operation 0, whatever register 0
  // holds, and carries no strings: it is refused, even when the registers
  // hold zero-length strings.
  Request empty;
  empty.op(1).fill_rest('\0');
  empty.pos = 0;
  EXPECT_EQ(empty.decode(&q), kVsdRefused);
  EXPECT_EQ(q.name_len, 0u);
}

struct Case {
  const char *what;
  Request request;
  long result;
  std::string name;
  std::string uuid;  // text of the decoded UUID
};

TEST(VsdRequest, StringsStayInsideTheRegisterArea) {
  const std::string km = "c09c9c5daa504b78b0e46eda61556c3a";
  const std::string name60(60, 'n');
  Case cases[] = {
      {"a whole query", Request().op(0).str(kPackage).str(km), 0, kPackage, km},
      {"a 60-byte name is cut to 39, the UUID read behind all 60",
       Request().op(0).str(name60).str(km), 0, std::string(39, 'n'), km},
      {"8 digits followed by hex-looking words query only time-low",
       Request().op(0).str(kPackage).str("01020304").fill_rest('a'), 0, kPackage,
       "01020304000000000000000000000000"},
      {"40 digits: the first 32 count", Request().op(0).str(kPackage).str(km + "ffffffff"), 0, kPackage, km},
      {"an empty name is no legacy name", Request().op(0).str("").str(km), 0, "", km},
      {"a legacy name leaves the UUID zero and string 2 unread",
       Request().op(0).str("teeapp").fill_rest('z'), 0, "teeapp", std::string(32, '0')},
      {"string 1 ends at byte 252: string 2 is missing",
       Request().op(0).str(std::string(244, 'p')), kVsdRefused, "", ""},
      {"string 2's length word runs past byte 252",
       Request().op(0).str(std::string(236, 'p')).str("", 5), kVsdRefused, "", ""},
      {"string 2's bytes run past byte 252",
       Request().op(0).str(std::string(200, 'p')).str(km, 44), kVsdRefused, "", ""},
      {"string 1 runs past byte 252: both strings are missing",
       Request().op(0).str("", 249), kVsdRefused, "", ""},
      {"a non-hexadecimal digit", Request().op(0).str(kPackage).str("0102030g" + km.substr(8)), kVsdRefused,
       "", ""},
      {"a 0x prefix is not a UUID", Request().op(0).str(kPackage).str("0x020304" + km.substr(8)),
       kVsdRefused, "", ""},
      {"a blank is not a digit", Request().op(0).str(kPackage).str(" " + km.substr(1)), kVsdRefused, "",
       ""},
  };
  for (Case &c : cases) {
    Sec_ta_query q;
    std::memset(&q, 0x5A, sizeof q);
    const long r = c.request.decode(&q);
    EXPECT_EQ(r, c.result) << c.what;
    if (r != 0 || c.result != 0) continue;
    EXPECT_EQ(std::string(q.name), c.name) << c.what;
    EXPECT_EQ(q.name_len, c.name.size()) << c.what;
    EXPECT_EQ(q.name[sizeof q.name - 1], 0) << c.what;
    EXPECT_EQ(uuid_text(q.uuid), c.uuid) << c.what;
    EXPECT_TRUE(l4_is_invalid_cap(q.content)) << c.what;
  }
  // The decoded UUID is the table's, field by field.
  Sec_ta_query q;
  ASSERT_EQ(Request().op(0).str(kPackage).str(km).decode(&q), 0);
  EXPECT_TRUE(sec_uuid_equal(q.uuid, uuid_of(km.c_str())));
}

}  // namespace
