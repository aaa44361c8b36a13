// The mapping client: how ranges are cut into chunks, and real mappings
// through the memory services, each a task, over the simulated physical
// memory this test registers and checks.
#include <gtest/gtest.h>
#include <l4/host/launcher.h>
#include <l4/host/phys_mem.h>
#include <signal.h>
#include <stdlib.h>

#include <string>

#include "../chunk_plan.h"
#include "../mm_attr.h"
#include "test_layout.h"

using namespace worldmem_test;
using L4Re::Host::World;

namespace {

// The last case shows the order growing: 0x20 bytes start at order 5, raised to 12, but one page
// from 0x10000000 ends at 0x10001000 and the range at 0x10001010, so order 13 is needed.
TEST(ChunkPlan, OrdersAndCountsCoverTheRange) {
  struct {
    char const *what;
    l4_uint64_t pa;
    l4_uint32_t size;
    unsigned order;
    l4_uint64_t aligned;
    l4_uint32_t count;
  } const cases[] = {
      {"page-aligned page", 0x10000000, 0x1000, 12, 0x10000000, 1},
      {"page 0x800 into an 8 KiB block", 0x10002800, 0x1000, 13, 0x10002000, 1},
      {"0x3000 bytes: log2 13.58 gives 14", 0x10000000, 0x3000, 14, 0x10000000, 1},
      {"exact power of two stays", 0x10000000, 0x4000, 14, 0x10000000, 1},
      {"64 MiB at a 32 MiB boundary", 0x48000000, 0x4000000, 25, 0x48000000, 2},
      {"64 MiB 4 KiB past a boundary", 0x48001000, 0x4000000, 25, 0x48000000, 3},
      {"below a page is one page", 0x10000000, 0x100, 12, 0x10000000, 1},
      {"unaligned small range across a page", 0x10000ff0, 0x20, 13, 0x10000000, 1},
  };
  for (auto const &c : cases) {
    worldmem::Chunk_plan p;
    ASSERT_TRUE(worldmem::plan_chunks(c.pa, c.size, &p)) << c.what;
    EXPECT_EQ(p.order, c.order) << c.what;
    EXPECT_EQ(p.aligned_pa, c.aligned) << c.what;
    EXPECT_EQ(p.count, c.count) << c.what;
    // A large enough rounded size does not prove coverage, because the range may start inside the
    // first chunk; the far end has to be compared.
    EXPECT_LE(c.pa + c.size, p.aligned_pa + p.rounded) << c.what;
  }
  worldmem::Chunk_plan p;
  EXPECT_FALSE(worldmem::plan_chunks(0x10000000, 0, &p)) << "size 0 has no order";
}

TEST(MmAttr, FlagsBecomeTheAttributeWordOfEachFunction) {
  using worldmem::List;
  // One flags value is expected to give a different word per list, so each row holds three
  // results. 0x40 sets nothing extra for Ns, which has that bit anyway, and is ignored for Secure.
  struct {
    l4_uint32_t flags;
    l4_uint32_t ns, secure, drm;
  } const cases[] = {
      {0x00, 0x40, 0x00, 0x00},
      {0x01, 0x42, 0x02, 0x02},
      {0x04, 0x44, 0x04, 0x04},
      {0x05, 0x46, 0x06, 0x06},  // what every caller passes
      {0x40, 0x40, 0x00, 0x40},  // the normal world's bit only for drm
      {0x80, 0x40, 0x80, 0x80},
      {0xFF, 0x46, 0x86, 0xC6},  // other bits are dropped
  };
  for (auto const &c : cases) {
    EXPECT_EQ(worldmem::mm_attr(List::Ns, c.flags), c.ns) << std::hex << c.flags;
    EXPECT_EQ(worldmem::mm_attr(List::Secure, c.flags), c.secure) << std::hex << c.flags;
    EXPECT_EQ(worldmem::mm_attr(List::Drm, c.flags), c.drm) << std::hex << c.flags;
  }
}

// Registers the simulated memory, then runs the peer program as a task in one of its modes and
// judges it by its exit status. The memory is also read from this side, so a write counts only if
// it reached the registered range.
class WorldMem : public ::testing::Test {
 protected:
  // The ranges at kGappy leave out the 32 MiB chunk between them, so a mapping across the gap
  // fails at its second chunk and the peer can check that the first one is removed again.
  static void SetUpTestSuite() {
    ASSERT_EQ(L4Re::Host::phys_mem_create(), 0);
    struct {
      l4_uint64_t pa, size;
      World world;
    } const ranges[] = {
        {kSecure, kSecureSize, World::Secure}, {kNormal, kNormalSize, World::Normal},
        {kHigh, kHighSize, World::Normal},     {kBig, 2 * kChunk, World::Secure},
        {kGappy, kChunk, World::Secure},       {kGappy + 2 * kChunk, kChunk, World::Secure},
    };
    for (auto const &r : ranges) {
      ASSERT_EQ(L4Re::Host::phys_mem_add(r.pa, r.size, r.world), 0);
      fill(r.pa, r.size, before);
    }
  }

  // The pattern functions use address bits 4 to 11, and before and after are complements of each
  // other, so a byte holding one can never pass for the other.
  static void fill(l4_uint64_t pa, l4_uint64_t size, l4_uint8_t (*pattern)(l4_uint64_t)) {
    // Only the bytes the task looks at: one every 0x100.
    auto *p = static_cast<l4_uint8_t *>(L4Re::Host::phys_mem_map(pa, size));
    // A failed ASSERT returns without a value, so this function has to be void; holds reports
    // through its result instead.
    ASSERT_NE(p, nullptr);
    for (l4_uint64_t off = 0; off < size; off += 0x100) p[off] = pattern(pa + off);
    L4Re::Host::phys_mem_unmap(p, size);
  }

  static bool holds(l4_uint64_t pa, l4_uint64_t size, l4_uint8_t (*pattern)(l4_uint64_t)) {
    auto *p = static_cast<l4_uint8_t *>(L4Re::Host::phys_mem_map(pa, size));
    bool ok = p != nullptr;
    for (l4_uint64_t off = 0; ok && off < size; off += 0x100) ok = p[off] == pattern(pa + off);
    L4Re::Host::phys_mem_unmap(p, size);
    return ok;
  }

  // Starts both services and the peer from a configuration text and returns the peer's exit
  // status, which is 0 or the number of the check that failed.
  int run(std::string const &mode, bool with_services) {
#ifdef WORLDMEM_TEST_EMULATOR
    setenv("L4RE_EXEC_WRAPPER", WORLDMEM_TEST_EMULATOR, 1);
#endif
    std::string srv = WORLDMEM_TEST_SERVER;
    std::string cfg = "gate mc\ngate mcns\n"
                      "task mc " + srv + "\ncap mc memory_client mc server\n"
                      "task mcns " + srv + " ns\ncap mcns memory_client_ns mcns server\n"
                      "task peer " WORLDMEM_TEST_PEER " " + mode + "\n";
    // Without these lines the services still run, but the peer has no capability to reach them
    // under either name.
    if (with_services) cfg += "cap peer memory_client mc\ncap peer memory_client_ns mcns\n";
    L4Re::Host::Launcher l;
    std::string err;
    EXPECT_TRUE(l.load(cfg, &err)) << err;
    EXPECT_TRUE(l.start(&err)) << err;
    L4Re::Host::Task_process::Exit how;
    EXPECT_EQ(l.task("peer")->wait(-1, &how), 0);
    // The peer's exit ends the run. The services are killed before wait_all, so it does not depend
    // on them ending by themselves.
    l.task("mc")->kill(SIGKILL);
    l.task("mcns")->kill(SIGKILL);
    l.wait_all();
    // A signal is moved above the range of exit statuses: a peer killed by signal 11 gives 1011,
    // which cannot be mistaken for a failed check.
    return how.exited ? how.status : 1000 + how.signal;
  }
};

TEST_F(WorldMem, MappingsReachTheRegisteredMemory) {
  // The checks below mean nothing unless the peer got through all its writes, so a failure stops
  // the test here.
  ASSERT_EQ(run("maps", true), 0);
  // What the task wrote through its mappings is in the physical memory.
  EXPECT_TRUE(holds(kSecure + 0x2800, 0x1000, after));
  // The mapped chunk is 8 KiB from kSecure + 0x2000, but the peer writes from 0x2800 on, so
  // everything below that must keep the first pattern.
  EXPECT_TRUE(holds(kSecure, 0x2800, before)) << "nothing outside the mapped page changed";
  EXPECT_TRUE(holds(kNormal, 0x1000, after));
  EXPECT_TRUE(holds(kBig, 0x1000, after));
  // This page lies in the second 32 MiB chunk, so it shows that the chunk was placed directly
  // behind the first.
  EXPECT_TRUE(holds(kBig + 0x3FFF000, 0x1000, after));
}

TEST_F(WorldMem, ThreadsMapAndUnmapTogether) { EXPECT_EQ(run("threads", true), 0); }

// The peer ends with 0 only if qv_pf_mm_map and qv_pf_mm_map_ns both return -3, the result for a
// service that did not map.
TEST_F(WorldMem, WithoutTheServicesNothingIsMapped) { EXPECT_EQ(run("nosvc", false), 0); }

}  // namespace
