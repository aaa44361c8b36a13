// The objects a memory allocator makes for a task being built, in the
// starter's own process: the recording region map, the log and the
// scheduler, and the bounds on what a request may say.
#include <gtest/gtest.h>
#include <l4/host/sched_record.h>
#include <l4/re/c/mem_alloc.h>
#include <l4/re/c/rm.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env>
#include <l4/sys/factory.h>
#include <l4/sys/ipc.h>
#include <l4/sys/vcon.h>

#include <cstring>

namespace {

// Drives the memory allocator's objects through three tests, mostly from tables of cases run in
// order against one shared object. Slot supplies the capability slot each object lands in and
// gives it back when the test's scope ends, even if an ASSERT leaves early. The region map cases
// build on the attaches before them, so their order matters. Requests meant to be malformed are
// written straight into the UTCB's message registers, where the word count in the tag decides how
// much of them is sent.
struct Slot {
  l4_cap_idx_t cap = l4re_util_cap_alloc();
  ~Slot() { l4re_util_cap_free_um(cap); }
};

TEST(RegionMapRecord, RecordsAttachesAndRefusesOverlaps) {
  Slot rm, ds;
  ASSERT_EQ(l4_error(l4re_ma_create_rm(L4RE_MEM_ALLOC_CAP, rm.cap)), 0);
  // Three pages: size 0 at 0x51000000 therefore covers up to 0x51003000, and offset 0x3000 is the
  // first one with nothing behind it.
  ASSERT_EQ(l4re_ma_alloc(0x3000, ds.cap, 0), 0);
  L4::Cap<L4Re::Rm> r(rm.cap);
  l4_addr_t area = 0x60000000;
  ASSERT_EQ(r->reserve_area(&area, 0x10000), 0);
  // Successful attaches stay in the map for later rows. Ranges are half-open: the first row takes
  // 0x50000000 up to 0x50002000, so 0x50001000 collides while 0x50002000 is free. Once that page
  // is taken too, the search from 0x50000000 has to land on 0x50003000.
  struct {
    char const *what;
    l4_addr_t at;
    unsigned long size;
    unsigned long flags;
    bool with_ds;
    long want;
    l4_addr_t placed;
  } const cases[] = {
      {"at an exact address", 0x50000000, 0x2000, 0, true, 0, 0x50000000},
      {"overlapping its end", 0x50001000, 0x1000, 0, true, -L4_EEXIST, 0},
      {"overlapping its start", 0x4FFFF000, 0x2000, 0, true, -L4_EEXIST, 0},
      {"right after it", 0x50002000, 0x1000, L4RE_RM_READ_ONLY, true, 0, 0x50002000},
      {"size 0 takes the whole dataspace", 0x51000000, 0, 0, true, 0, 0x51000000},
      {"an offset past the dataspace", 0x52000000, 0, 0, true, -L4_ERANGE, 0},
      {"not page aligned", 0x53000800, 0x1000, 0, true, -L4_EINVAL, 0},
      {"inside an area without In_area", 0x60001000, 0x1000, 0, true, -L4_EEXIST, 0},
      {"inside an area with In_area", 0x60001000, 0x1000, L4RE_RM_IN_AREA, true, 0, 0x60001000},
      {"In_area outside any area", 0x54000000, 0x1000, L4RE_RM_IN_AREA, true, -L4_EEXIST, 0},
      {"reserved (no dataspace)", 0x55000000, 0x1000, 0, false, 0, 0x55000000},
      {"searched past what is there", 0x50000000, 0x1000, L4RE_RM_SEARCH_ADDR, true, 0, 0x50003000},
      {"past the 32-bit space", 0xFFFFF000, 0x2000, 0, true, -L4_EEXIST, 0},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    void *at = reinterpret_cast<void *>(c.at);
    // The offset is chosen by the row's text, so rewording "offset past" in the table would
    // silently turn that row into an attach at offset 0.
    l4_addr_t offs = std::strstr(c.what, "offset past") ? 0x3000 : 0;
    long got = l4re_rm_attach_in(rm.cap, &at, c.size, c.flags, c.with_ds ? ds.cap : L4_INVALID_CAP, offs, 12);
    EXPECT_EQ(got, c.want);
    // The address is in and out; placed counts only on success, which is why refused rows leave it
    // 0.
    if (got == 0) {
      EXPECT_EQ(reinterpret_cast<l4_addr_t>(at), c.placed);
    }
  }
  // Nothing was mapped in this process at those addresses.
  EXPECT_EQ(l4re_rm_detach(reinterpret_cast<void *>(0x50000000)), -L4_ENOENT);
  // Detaching frees the range for a new attach.
  EXPECT_EQ(r->detach(0x50000000, 1, nullptr, L4::Cap<L4::Task>(L4RE_THIS_TASK_CAP), 0), L4Re::Rm::Detached_ds);
  // A detach of one byte removed the whole two-page region, or these 0x2000 bytes would not fit
  // below the attach still at 0x50002000.
  l4_addr_t again = 0x50000000;
  EXPECT_EQ(r->attach(&again, 0x2000, 0, L4::Cap<L4Re::Dataspace>(ds.cap)), 0);
  EXPECT_EQ(r->detach(0x58000000, 1, nullptr, L4::Cap<L4::Task>(L4RE_THIS_TASK_CAP), 0), -L4_ENOENT);
  EXPECT_EQ(r->free_area(area), 0);
  EXPECT_EQ(r->free_area(area), -L4_ENOENT);
}

TEST(MemAllocFactory, RefusesBadRequests) {
  Slot s;
  struct {
    char const *what;
    long want;
    l4_msgtag_t (*create)(l4_cap_idx_t);
  } const cases[] = {
      {"a 16-character log tag", 0,
       [](l4_cap_idx_t c) { return l4re_ma_create_log(L4RE_MEM_ALLOC_CAP, c, "sixteen_chars_ab", "B"); }},
      {"a 17-character log tag", -L4_EINVAL,
       [](l4_cap_idx_t c) { return l4re_ma_create_log(L4RE_MEM_ALLOC_CAP, c, "seventeen_chars_x", "B"); }},
      {"scheduler limits", 0,
       [](l4_cap_idx_t c) { return l4re_ma_create_scheduler(L4RE_MEM_ALLOC_CAP, c, 0xFF, 0xFF); }},
      {"a limit past 255", -L4_EINVAL,
       [](l4_cap_idx_t c) { return l4re_ma_create_scheduler(L4RE_MEM_ALLOC_CAP, c, 0x100, 0x90); }},
      {"a base above the limit", -L4_EINVAL,
       [](l4_cap_idx_t c) { return l4re_ma_create_scheduler(L4RE_MEM_ALLOC_CAP, c, 0x90, 0xA0); }},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(l4_error(c.create(s.cap)), c.want);
  }
  // Both refused scheduler requests came after the accepted one and named the same slot, so
  // reading 0xFF here also shows that they left its scheduler in place.
  unsigned limit = 0, base = 0;
  EXPECT_EQ(l4host_sched_limits(s.cap, &limit, &base), 0);
  EXPECT_EQ(limit, 0xFFu);
  EXPECT_EQ(l4host_sched_limits(L4RE_SCHEDULER_CAP, &limit, &base), -1) << "the task's own has none";

  l4_utcb_t *u = l4_utcb();
  l4_umword_t *mr = u->mrs.mr;
  u->brs.bdr = 0;
  // Names the slot that may receive one capability; it stays set for the raw calls below.
  u->brs.br[0] = s.cap | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP;
  // A string argument whose length runs past the words sent.
  mr[0] = l4_umword_t(l4_mword_t(L4_PROTO_LOG));
  // The header claims 64 bytes, but three words are sent: protocol, header and a single word of
  // text.
  mr[1] = (64UL << 16) | L4_VARG_TYPE_STRING;
  std::memcpy(&mr[2], "tag", 4);
  EXPECT_EQ(l4_error(l4_ipc_call(L4RE_MEM_ALLOC_CAP, u, l4_msgtag(L4_PROTO_FACTORY, 3, 0, 0), L4_IPC_NEVER)),
            -L4_EINVAL);
  // A count of one word ends the message before any limit, whatever mr[1] still holds.
  mr[0] = l4_umword_t(l4_mword_t(L4_PROTO_SCHEDULER));
  EXPECT_EQ(l4_error(l4_ipc_call(L4RE_MEM_ALLOC_CAP, u, l4_msgtag(L4_PROTO_FACTORY, 1, 0, 0), L4_IPC_NEVER)),
            -L4_EINVAL)
      << "no limits";
  mr[0] = 0;  // a gate is the kernel factory's to make
  EXPECT_EQ(l4_error(l4_ipc_call(L4RE_MEM_ALLOC_CAP, u, l4_msgtag(L4_PROTO_FACTORY, 1, 0, 0), L4_IPC_NEVER)),
            -L4_ENOSYS);
  // The meta protocol confirms the factory protocol; the release notice
  // after a task's objects are gone is answered.
  mr[0] = 2;
  mr[1] = l4_umword_t(l4_mword_t(L4_PROTO_FACTORY));
  EXPECT_EQ(l4_ipc_call(L4RE_MEM_ALLOC_CAP, u, l4_msgtag(L4_PROTO_META, 2, 0, 0), L4_IPC_NEVER).label(), 1);
  mr[1] = l4_umword_t(l4_mword_t(L4_PROTO_TASK));
  EXPECT_EQ(l4_ipc_call(L4RE_MEM_ALLOC_CAP, u, l4_msgtag(L4_PROTO_META, 2, 0, 0), L4_IPC_NEVER).label(), 0);
  EXPECT_EQ(l4_ipc_call(L4RE_MEM_ALLOC_CAP, u, l4_msgtag(0x4006, 0, 0, 0), L4_IPC_NEVER).label(), 0);
}

TEST(Log, WriteBoundedByTheMessage) {
  Slot log;
  ASSERT_EQ(l4_error(l4re_ma_create_log(L4RE_MEM_ALLOC_CAP, log.cap, "", "B")), 0);
  l4_utcb_t *u = l4_utcb();
  l4_umword_t *mr = u->mrs.mr;
  struct {
    char const *what;
    l4_umword_t count;
    // Counts the opcode and length words too, so the payload is words - 2. The second row claims
    // the size of all three words and must fail, as only one carries text.
    unsigned words;
    long want;
  } const cases[] = {
      {"what the words carry", 3, 3, 0},
      {"more than the words carry", 3 * sizeof(l4_umword_t), 3, -L4_EINVAL},
      {"more than one write takes", L4_VCON_WRITE_SIZE + 1, 60, -L4_EINVAL},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    // Filled again for every row, since a reply comes back in the same registers.
    mr[0] = L4_VCON_WRITE_OP;
    mr[1] = c.count;
    // words must be at least 3: the text needs one payload word, and the unsigned subtraction
    // would wrap below 2.
    std::memset(&mr[2], 0, (c.words - 2) * sizeof(l4_umword_t));
    std::memcpy(&mr[2], "ok\n", 3);
    EXPECT_EQ(l4_error(l4_ipc_call(log.cap, u, l4_msgtag(L4_PROTO_LOG, c.words, 0, 0), L4_IPC_NEVER)), c.want);
  }
}

}  // namespace
