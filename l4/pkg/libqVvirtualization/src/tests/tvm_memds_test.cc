// A range of this task's memory served as a dataspace, spoken to over its
// gate from this task: the protocol's answers and where a mapped page lands.
#include <gtest/gtest.h>
#include <l4/cxx/ipc_stream>
#include <l4/re/c/dataspace.h>
#include <l4/re/c/rm.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <tvm_memds.h>
#include <tvm_object.h>

namespace {

// Lends whole pages of a dataspace mapped in this task to tvm_create_ds with TVM_DS_SERVE, then
// questions the gate it returns with raw messages through ask and with l4re_ds_size. Every test
// starts from a Backing, whose numbered pages show which page a mapping reached. Served ranges are
// released with tvm_ds_ctrl at the end of a test, before Backing's destructor releases the memory
// beneath them.
constexpr unsigned long kSize = 0x8000;

// Memory of this task that a dataspace holds, with page n starting with n.
struct Backing {
  Backing() {
    EXPECT_EQ(tvm_create_ds(&ds, 0, &addr, &size, TVM_DS_ALLOC), 0);
    for (unsigned long p = 0; p < kSize; p += 0x1000) reinterpret_cast<char *>(addr)[p] = char(p >> 12);
  }
  ~Backing() { EXPECT_EQ(tvm_ds_ctrl(ds, addr, 1), 0); }
  // These initialisers run before the constructor body, so tvm_create_ds is asked for 0x8000 bytes
  // and fills in ds and addr.
  unsigned long ds = 0, addr = 0, size = kSize;
};

// Sends words to gate and returns the error from the reply's tag. The reply's words stay in the
// UTCB, so a caller must read them before its next IPC overwrites them.
long ask(l4_cap_idx_t gate, long proto, std::vector<l4_uint32_t> const &words, l4_msgtag_t *tag = nullptr) {
  L4::Ipc::Iostream ios(l4_utcb());
  for (l4_uint32_t w : words) ios << w;
  l4_msgtag_t t = ios.call(gate, proto);
  if (tag) *tag = t;
  return l4_error(t);
}

TEST(TvmMemds, ProtocolAnswers) {
  Backing b;
  // The range covers backing pages 1 to 3, so valid offsets run from 0 to 0x2FFF.
  unsigned long gate = 0, addr = b.addr + 0x1000, size = 0x3000;
  ASSERT_EQ(tvm_create_ds(&gate, 0, &addr, &size, TVM_DS_ALLOC | TVM_DS_SERVE), 0);
  struct Case {
    char const *what;
    long proto;
    std::vector<l4_uint32_t> words;
    long expect;
  } const cases[] = {
      {"another protocol", 0x4001, {2}, -L4_EBADPROTO},
      {"clear clears nothing", L4RE_PROTO_DATASPACE, {1}, 0},
      {"copy", L4RE_PROTO_DATASPACE, {3}, -L4_ENOSYS},
      {"take", L4RE_PROTO_DATASPACE, {4}, -L4_ENOSYS},
      {"release", L4RE_PROTO_DATASPACE, {5}, -L4_ENOSYS},
      {"phys", L4RE_PROTO_DATASPACE, {6}, -L4_ENOSYS},
      {"allocate", L4RE_PROTO_DATASPACE, {7}, -L4_ENOSYS},
      {"beyond allocate", L4RE_PROTO_DATASPACE, {8}, -L4_ENOSYS},
      {"map at the size", L4RE_PROTO_DATASPACE, {0, 0x3000, 0, 0}, -L4_ERANGE},
      {"map far beyond", L4RE_PROTO_DATASPACE, {0, 0xFFFFF000, 0, 0}, -L4_ERANGE},
  };
  // A map request carries opcode 0, offset, hot spot and flags. Offset 0x3000 is the first byte
  // past the range; 0xFFFFF000 plus one page wraps to 0 in 32 bits, so a check on that sum would
  // let it through.
  for (auto const &c : cases) EXPECT_EQ(ask(gate, c.proto, c.words), c.expect) << c.what;

  l4_msgtag_t t;
  ASSERT_EQ(ask(gate, L4RE_PROTO_DATASPACE, {2}, &t), 0);
  ASSERT_EQ(l4_msgtag_words(t), 2u);
  EXPECT_EQ(l4_utcb_mr()->mr[0], 0x3000u) << "stats: the size";
  EXPECT_EQ(l4_utcb_mr()->mr[1], 1u);
  EXPECT_EQ(l4re_ds_size(gate), 0x3000);
  EXPECT_EQ(tvm_ds_ctrl(gate, addr, 1), 0);
}

TEST(TvmMemds, MapHandsOutThePageAtTheRoundedOffset) {
  Backing b;
  unsigned long gate = 0, addr = b.addr + 0x1000, size = 0x6000;
  ASSERT_EQ(tvm_create_ds(&gate, 0, &addr, &size, TVM_DS_ALLOC | TVM_DS_SERVE), 0);
  l4_addr_t area = 0;
  // A flexpage of order 16 must start on a 0x10000 boundary, hence the alignment of 16 for an area
  // of that size.
  ASSERT_EQ(l4re_rm_reserve_area(&area, 0x10000, L4RE_RM_SEARCH_ADDR, 16), 0);
  L4::Ipc::Iostream ios(l4_utcb());
  l4_fpage_t window;
  window.raw = area | (16UL << 6) | 0x10 | 6;
  ios << L4::Ipc::Rcv_fpage(window);
  // Offset and hot spot are deliberately not page-aligned: 0x1234 must round down to 0x1000 and
  // 0x5678 to 0x5000.
  ios << l4_uint32_t(0) << l4_uint32_t(0x1234) << l4_uint32_t(0x5678) << l4_uint32_t(L4RE_DS_MAP_WRITABLE);
  l4_msgtag_t t = ios.call(gate, L4RE_PROTO_DATASPACE);
  ASSERT_EQ(l4_error(t), 0);
  // This has to stop the test on failure, since touching the window without a mapping would fault.
  ASSERT_EQ(l4_msgtag_items(t), 1u);
  // Served page 1 is page 2 of the backing memory; it lands at hot spot 0x5000.
  auto *landed = reinterpret_cast<volatile char *>(area + 0x5000);
  EXPECT_EQ(landed[0], 2);
  landed[1] = 0x5A;
  EXPECT_EQ(reinterpret_cast<char *>(b.addr)[0x2001], 0x5A) << "the same memory";
  EXPECT_EQ(tvm_ds_ctrl(gate, addr, 1), 0);
}

TEST(TvmMemds, RangesComeAndGo) {
  Backing b;
  unsigned long first = 0, second = 0, addr = b.addr, size = 0x1000;
  ASSERT_EQ(tvm_create_ds(&first, 0, &addr, &size, TVM_DS_ALLOC | TVM_DS_SERVE), 0);
  size = 0x2000;
  // Both ranges start at the same address, so only the gate can tell them apart when one is
  // released.
  ASSERT_EQ(tvm_create_ds(&second, 0, &addr, &size, TVM_DS_ALLOC | TVM_DS_SERVE), 0);
  EXPECT_NE(first, second);

  // A valid slot number that belongs to no served range gives -2, while an invalid capability
  // gives -1.
  L4::Cap<L4::Ipc_gate> never(l4re_util_cap_alloc());
  EXPECT_EQ(destory_memds(&never), -2) << "never listed";
  L4::Cap<L4::Ipc_gate> invalid(L4_INVALID_CAP);
  EXPECT_EQ(destory_memds(&invalid), -1);
  EXPECT_EQ(l4re_ds_size(second), 0x2000) << "listed ranges untouched";

  EXPECT_EQ(tvm_ds_ctrl(first, addr, 1), 0);
  EXPECT_EQ(l4re_ds_size(second), 0x2000) << "the second is still served";
  EXPECT_EQ(tvm_lookup(first), -3) << "the first's slot is empty";
  EXPECT_EQ(tvm_ds_ctrl(second, addr, 1), 0);
  l4re_util_cap_free(never.cap());

  struct Refused {
    char const *what;
    unsigned long addr, size;
  } const refused[] = {
      {"range wraps", 0x2000, ~0UL - 0x1000},
      {"start inside a page", b.addr + 0x800, 0x1000},
      {"size not whole pages", b.addr, 0x1800},
  };
  // In the first row 0x2000 + (~0UL - 0x1000) passes the top of the address space and ends at
  // 0xFFF.
  for (Refused const &r : refused) {
    unsigned long gate = 0, a = r.addr, sz = r.size;
    EXPECT_EQ(tvm_create_ds(&gate, 0, &a, &sz, TVM_DS_ALLOC | TVM_DS_SERVE), -7) << r.what;
  }
}

}  // namespace
