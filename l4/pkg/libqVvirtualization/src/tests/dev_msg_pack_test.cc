// Packing and unpacking of device and virtual-com messages: a table of
// records against the bytes the packed form must hold, and back.
#include <gtest/gtest.h>
#include <tvm_dev_msg.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Compares packed messages with byte strings that are built here from the same values, so the
// packer is not checked against itself. `bytes_of` writes header, selectors, length and data in
// packed order, `pattern` supplies the data and `record` the unpacked struct. The device tests
// pack a record, compare it and unpack the same buffer, then try counts, lengths and pointers that
// do not fit. The last test makes the same round trip with the virtual-com form.
std::vector<uint8_t> bytes_of(uint8_t header, std::vector<uint32_t> const &sel, uint8_t len,
                              std::vector<uint8_t> const &data) {
  std::vector<uint8_t> b{header};
  for (uint32_t s : sel)
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(s >> (8 * i)));
  b.push_back(len);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// The step of 7 is odd, so values repeat only after 256 entries and data shifted by a byte does
// not compare equal.
std::vector<uint8_t> pattern(size_t len) {
  std::vector<uint8_t> d(len);
  for (size_t i = 0; i < len; ++i) d[i] = uint8_t(i * 7 + 1);
  return d;
}

// Selector words at dst, little-endian, unaligned.
void put_sel(uint8_t *dst, std::vector<uint32_t> const &sel) {
  for (size_t k = 0; k < sel.size(); ++k)
    for (int i = 0; i < 4; ++i) dst[4 * k + i] = uint8_t(sel[k] >> (8 * i));
}

bool sel_equal(uint8_t const *at, std::vector<uint32_t> const &sel) {
  uint8_t want[64];
  put_sel(want, sel);
  // With no selectors there is nothing to compare. The 64 bytes of `want` hold 16 words, one more
  // than the count nibble can name.
  return sel.empty() || std::memcmp(at, want, 4 * sel.size()) == 0;
}

dev_msg record(uint8_t flags, uint8_t n, std::vector<uint32_t> const &sel, std::vector<uint8_t> const &data) {
  dev_msg m;
  std::memset(&m, 0xEE, sizeof m);
  m.head.flags = flags;
  m.head.n = n;
  // Selectors start at byte 2 of the struct, right behind flags and count, so they are not aligned
  // to 4 and are written bytewise.
  put_sel(reinterpret_cast<uint8_t *>(&m) + 2, sel);
  m.body.len = uint8_t(data.size());
  std::copy(data.begin(), data.end(), m.body.data);
  return m;
}

TEST(DevMsgPack, RecordsPackToTheirBytesAndBack) {
  std::vector<uint32_t> fifteen;
  for (uint32_t i = 0; i < 15; ++i) fifteen.push_back((i + 20) << 12);
  struct Row {
    char const *what;
    uint8_t flags, n;
    std::vector<uint32_t> sel;
    size_t len;
    // The expected first byte joins the upper nibble of `flags` with `n`: 0x3F and 2 give 0x32.
    uint8_t header;
  } const rows[] = {
      {"empty: flags byte and a zero length", 0x50, 0, {}, 0, 0x50},
      {"low nibble of the flags dropped", 0x3F, 2, {0x1000, 0xABCDE000}, 3, 0x32},
      {"15 selectors and 138 bytes: 200 exactly", 0x00, 15, fifteen, 138, 0x0F},
      {"largest data-only message", 0xF0, 0, {}, 198, 0xF0},
      {"one selector, unaligned", 0x10, 1, {0x7F5000}, 5, 0x11},
  };
  for (auto const &r : rows) {
    auto data = pattern(r.len);
    dev_pck p;
    std::memset(&p, 0xCC, sizeof p);
    ASSERT_EQ(assemble_dev_msg(record(r.flags, r.n, r.sel, data), &p), 0) << r.what;
    auto want = bytes_of(r.header, r.sel, uint8_t(r.len), data);
    ASSERT_LE(want.size(), sizeof p.b);
    EXPECT_EQ(std::vector<uint8_t>(p.b, p.b + want.size()), want) << r.what;
    // A 200-byte message, such as 1 + 60 + 1 + 138, fills `b` and leaves no marker byte to look
    // at.
    if (want.size() < sizeof p.b) {
      EXPECT_EQ(p.b[want.size()], 0xCC) << r.what << ": nothing written after";
    }

    dev_msg back;
    std::memset(&back, 0xEE, sizeof back);
    ASSERT_EQ(disassemble_dev_msg(&back.head, &back.body, p), 0) << r.what;
    EXPECT_EQ(back.head.flags, r.flags & 0xF0) << r.what;
    EXPECT_EQ(back.head.n, r.n) << r.what;
    EXPECT_TRUE(sel_equal(reinterpret_cast<uint8_t *>(&back) + 2, r.sel)) << r.what;
    EXPECT_EQ(back.body.len, r.len) << r.what;
    EXPECT_EQ(std::vector<uint8_t>(back.body.data, back.body.data + r.len), data) << r.what;
  }
}

TEST(DevMsgPack, RecordsThatDoNotFitStayInsideTheBuffer) {
  struct Guarded {
    dev_pck p;
    uint8_t after[64];
  };
  // 199 data bytes: the length byte says so (the send calls refuse it) but
  // only 198 are written.
  Guarded g;
  std::memset(&g, 0xCC, sizeof g);
  // Data starts at b[2], so b[199] takes data[197] and data[198] is dropped; written anyway, it
  // would overwrite the marker in `after`.
  ASSERT_EQ(assemble_dev_msg(record(0, 0, {}, pattern(199)), &g.p), 0);
  EXPECT_EQ(g.p.b[1], 199);
  EXPECT_EQ(g.p.b[199], pattern(199)[197]);
  EXPECT_EQ(g.after[0], 0xCC);

  // A count past 15 keeps its low nibble, as the header byte does.
  std::memset(&g, 0xCC, sizeof g);
  // 17 & 0x0F is 1: one selector in b[1..4], the length at b[5], the data from b[6]. The second
  // selector is left out.
  ASSERT_EQ(assemble_dev_msg(record(0, 17, {0x1000, 0x2000}, {9}), &g.p), 0);
  EXPECT_EQ(g.p.b[0], 0x01);
  EXPECT_EQ(g.p.b[5], 1);
  EXPECT_EQ(g.p.b[6], 9);

  // Unpacking a buffer whose length runs past its end.
  dev_pck bad;
  std::memset(&bad, 0x44, sizeof bad);
  // Fifteen selectors fill b[1..60], which puts the length at b[61] and the data at b[62]. A
  // length of 255 is cut to the 138 bytes that remain.
  bad.b[0] = 0x0F;
  bad.b[61] = 255;
  dev_msg out;
  std::memset(&out, 0, sizeof out);
  ASSERT_EQ(disassemble_dev_msg(&out.head, &out.body, bad), 0);
  EXPECT_EQ(out.body.len, 200 - 62);

  EXPECT_EQ(assemble_dev_msg(record(0, 0, {}, {}), nullptr), 1);
  vcom_msg v{};
  EXPECT_EQ(assemble_vcom_pck(v, nullptr), 1);
  EXPECT_EQ(disassemble_vcom_pck(bad, nullptr), 1);
}

TEST(DevMsgPack, VirtualComKeepsTheWholeHeader) {
  struct Row {
    char const *what;
    uint8_t header;
    std::vector<uint32_t> sel;
    size_t len;
  } const rows[] = {
      {"flags and count both kept", 0x92, {0x3000, 0x4000}, 10},
      {"no selectors, no data", 0x70, {}, 0},
      {"largest", 0x00, {}, 198},
  };
  for (auto const &r : rows) {
    auto data = pattern(r.len);
    vcom_msg v;
    std::memset(&v, 0xEE, sizeof v);
    // Flags and count share one header byte in this form: 0x92 names two selectors and comes back
    // as 0x92, where the device form returns 0x90 and 2 in separate fields.
    v.header = r.header;
    v.len = uint8_t(r.len);
    put_sel(reinterpret_cast<uint8_t *>(&v) + 2, r.sel);
    std::copy(data.begin(), data.end(), v.data);
    dev_pck p;
    ASSERT_EQ(assemble_vcom_pck(v, &p), 0) << r.what;
    auto want = bytes_of(r.header, r.sel, uint8_t(r.len), data);
    EXPECT_EQ(std::vector<uint8_t>(p.b, p.b + want.size()), want) << r.what;
    vcom_msg back;
    std::memset(&back, 0, sizeof back);
    ASSERT_EQ(disassemble_vcom_pck(p, &back), 0) << r.what;
    EXPECT_EQ(back.header, r.header) << r.what;
    EXPECT_EQ(back.len, r.len) << r.what;
    EXPECT_TRUE(sel_equal(reinterpret_cast<uint8_t *>(&back) + 2, r.sel)) << r.what;
    EXPECT_EQ(std::vector<uint8_t>(back.data, back.data + r.len), data) << r.what;
  }
}

}  // namespace
