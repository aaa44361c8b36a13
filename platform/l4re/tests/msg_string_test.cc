// Strings in the register area: the byte layout a peer sends, and the bound
// at byte 252 that no length word moves. The register area here is a heap
// block of exactly its own size, so a read past it shows in the ASan tree.
#include <gtest/gtest.h>
#include <l4/re/msg_string.h>

#include <memory>
#include <string>

namespace {

// A message that carried the whole register area.
l4_msgtag_t const kFull = l4_msgtag(0, L4_UTCB_GENERIC_DATA_SIZE, 0, 0);

std::unique_ptr<l4_msg_regs_t> regs() {
  auto m = std::make_unique<l4_msg_regs_t>();
  for (auto &r : m->mr) r = 0x61616161;  // stale bytes from earlier messages
  return m;
}

TEST(MsgString, LayoutIsTheTargetsByteOrder) {
  auto m = regs();
  unsigned pos = 1;  // rounded up to the next word
  ASSERT_EQ(l4re_msg_put_string(m.get(), &pos, "abcde", 5), 0);
  EXPECT_EQ(pos, 16u);
  EXPECT_EQ(l4_uint32_t(m->mr[1]), 5u);
  EXPECT_EQ(l4_uint32_t(m->mr[2]), 0x64636261u);
  EXPECT_EQ(l4_uint32_t(m->mr[3]), 0x65u) << "padding bytes are zero";
  EXPECT_EQ(l4re_msg_words(pos), 4u);

  // Read back from words laid out by hand.
  m->mr[5] = 3;
  m->mr[6] = 0x00434241;
  pos = 20;
  char buf[8];
  EXPECT_EQ(l4re_msg_get_string(m.get(), kFull, &pos, buf, sizeof(buf)), 3);
  EXPECT_STREQ(buf, "ABC");
  EXPECT_EQ(pos, 28u);
}

TEST(MsgString, LengthsAreBoundedByTheRegisterArea) {
  struct {
    char const *what;
    unsigned pos;
    l4_uint32_t length;
    long result;
  } const cases[] = {
      {"the longest string after one word", 4, 244, 244},
      {"one byte longer", 4, 245, -L4_ERANGE},
      {"a length that wraps an addition", 4, 0xFFFFFFFF, -L4_ERANGE},
      {"a length just under the wrap", 4, 0xFFFFFFFC, -L4_ERANGE},
      {"an empty string in the last word", 248, 0, 0},
      {"one byte there", 248, 1, -L4_ERANGE},
      {"no room for the length word", 252, 0, -L4_ERANGE},
      {"far past the area", 4096, 0, -L4_ERANGE},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    auto m = regs();
    if (c.pos < L4RE_MSG_BYTES) m->mr[c.pos / 4] = c.length;
    unsigned pos = c.pos;
    char buf[L4RE_MSG_BYTES];
    EXPECT_EQ(l4re_msg_get_string(m.get(), kFull, &pos, buf, sizeof(buf)), c.result);
    EXPECT_LE(pos, unsigned(L4RE_MSG_BYTES));
    if (c.result < 0) {
      EXPECT_STREQ(buf, "") << "an absent string reads as empty";
    }

    std::string s(c.length < 4096 ? c.length : 0, 'x');
    pos = c.pos;
    long put = l4re_msg_put_string(m.get(), &pos, s.data(), unsigned(s.size()));
    EXPECT_EQ(put, c.result < 0 && c.length < 4096 ? -L4_ERANGE : 0);
  }
}

TEST(MsgString, AShortBufferCutsButReportsTheLength) {
  auto m = regs();
  unsigned pos = 4;
  ASSERT_EQ(l4re_msg_put_string(m.get(), &pos, "0102030405060708", 16), 0);
  pos = 4;
  char buf[9];
  EXPECT_EQ(l4re_msg_get_string(m.get(), kFull, &pos, buf, sizeof(buf)), 16);
  EXPECT_STREQ(buf, "01020304");
  EXPECT_EQ(pos, 24u) << "the next item follows the whole string";
}

// A string is read only from the words its message carried: one that runs
// into registers the message did not carry is absent, whatever they hold.
TEST(MsgString, StringsEndWithTheWordsCarried) {
  auto m = regs();
  unsigned pos = 4;
  ASSERT_EQ(l4re_msg_put_string(m.get(), &pos, "abcdefgh", 8), 0);  // words 1-3
  struct {
    char const *what;
    unsigned words;
    long result;
  } const cases[] = {
      {"no words", 0, -L4_ERANGE},
      {"the operation word only", 1, -L4_ERANGE},
      {"the length word only", 2, -L4_ERANGE},
      {"half the bytes", 3, -L4_ERANGE},
      {"all of it", 4, 8},
      {"the whole area", 63, 8},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    pos = 4;
    char buf[16];
    EXPECT_EQ(l4re_msg_get_string(m.get(), l4_msgtag(0, c.words, 0, 0), &pos, buf, sizeof(buf)), c.result);
    EXPECT_LE(pos, unsigned(L4RE_MSG_BYTES));
    if (c.result < 0) EXPECT_STREQ(buf, "");
  }
}

}  // namespace
