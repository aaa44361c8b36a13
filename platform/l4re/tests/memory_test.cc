// The memory layer inside one task: the physical registry's checks, the
// allocator's dataspaces, areas and attach flags of the region map, detach
// by overlap, and physical addresses of contiguous memory.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <l4/host/phys_mem.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env>
#include <l4/sys/err.h>
#include <l4/sys/kip.h>
#include <l4/re/util/object_registry>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace {

using L4Re::Host::World;

class Memory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(L4Re::Host::phys_mem_create(), 0); }

  L4::Cap<L4Re::Dataspace> alloc(unsigned long size, unsigned long flags = 0) {
    L4::Cap<L4Re::Dataspace> ds(l4re_util_cap_alloc());
    EXPECT_EQ(L4Re::Env::env()->mem_alloc()->alloc(size, ds, flags), 0);
    return ds;
  }
  L4::Cap<L4Re::Rm> rm() { return L4Re::Env::env()->rm(); }
};

TEST_F(Memory, PhysicalRangesAreCheckedWhenRegistered) {
  struct {
    char const *what;
    l4_uint64_t pa, size;
    World world;
    int result;
  } const cases[] = {
      {"a page", 0x80000000, 0x1000, World::Secure, 0},
      {"overlapping it", 0x7FFFF000, 0x2000, World::Normal, -EEXIST},
      {"unaligned address", 0x90000800, 0x1000, World::Secure, -EINVAL},
      {"unaligned size", 0x90000000, 0x800, World::Secure, -EINVAL},
      {"empty", 0x90000000, 0, World::Secure, -EINVAL},
      {"past 2^40", 0x10000000000ULL, 0x1000, World::Secure, -EINVAL},
      {"next to the first", 0x80001000, 0x1000, World::Normal, 0},
  };
  for (auto const &c : cases)
    EXPECT_EQ(L4Re::Host::phys_mem_add(c.pa, c.size, c.world), c.result) << c.what;
  L4Re::Host::Phys_range r;
  ASSERT_TRUE(L4Re::Host::phys_mem_find(0x80001800, 0x100, &r));
  EXPECT_EQ(r.pa, 0x80001000u);
  EXPECT_EQ(r.world, World::Normal);
  EXPECT_FALSE(L4Re::Host::phys_mem_find(0x80000800, 0x1000, nullptr)) << "spans two ranges";
  EXPECT_FALSE(L4Re::Host::phys_mem_find(0x80002000, 1, nullptr));
}

TEST_F(Memory, ContiguousMemoryKnowsItsPhysicalAddress) {
  auto ds = alloc(0x3000, L4Re::Mem_alloc::Continuous);
  l4_uint64_t pa = 0;
  l4_size_t left = 0;
  ASSERT_EQ(ds->phys(0x1000, pa, left), 0);
  EXPECT_EQ(left, 0x2000u);
  char *p = nullptr;
  ASSERT_EQ(rm()->attach(&p, 0, L4Re::Rm::Search_addr, ds), 0);
  std::strcpy(p + 0x1000, "through the dataspace");
  auto *direct = static_cast<char *>(L4Re::Host::phys_mem_map(pa, 0x1000));
  ASSERT_NE(direct, nullptr);
  EXPECT_STREQ(direct, "through the dataspace");
  L4Re::Host::phys_mem_unmap(direct, 0x1000);
  // Ordinary memory has no physical address.
  auto plain = alloc(0x1000);
  EXPECT_EQ(plain->phys(0, pa, left), -L4_EINVAL);
}

TEST_F(Memory, ADataspaceReportsTheBytesItWasMadeFor) {
  struct {
    unsigned long size, flags;
  } const cases[] = {{1, 0}, {4096, 0}, {8325, 0}, {8325, L4Re::Mem_alloc::Continuous}};
  for (auto const &c : cases) {
    SCOPED_TRACE(c.size);
    auto ds = alloc(c.size, c.flags);
    EXPECT_EQ(ds->size(), long(c.size));
    // Attaching covers whole pages: the page that holds the last byte, and
    // no page past it.
    unsigned long pages = (c.size + 0xFFF) & ~0xFFFUL;
    char *p = nullptr;
    ASSERT_EQ(rm()->attach(&p, pages, L4Re::Rm::Search_addr, ds), 0);
    p[pages - 1] = 1;
    EXPECT_EQ(rm()->detach(p, nullptr), 0);
    EXPECT_EQ(rm()->attach(&p, pages + 0x1000, L4Re::Rm::Search_addr, ds), -L4_ERANGE);
  }
}

TEST_F(Memory, AreasAlignmentAndDetachByOverlap) {
  l4_addr_t area = 0;
  ASSERT_EQ(rm()->reserve_area(&area, 0x40000, L4RE_RM_SEARCH_ADDR, 16), 0);
  EXPECT_EQ(area & 0xFFFF, 0u) << "aligned to 2^16";
  auto a = alloc(0x2000), b = alloc(0x1000);
  l4_addr_t at = area + 0x8000;
  ASSERT_EQ(rm()->attach(&at, 0, L4Re::Rm::In_area, a), 0);
  EXPECT_EQ(at, area + 0x8000);
  l4_addr_t again = area + 0x9000;
  EXPECT_EQ(rm()->attach(&again, 0x1000, L4Re::Rm::In_area, b), -L4_EEXIST) << "overlaps the first";
  l4_addr_t searched = area;
  ASSERT_EQ(rm()->attach(&searched, 0, L4Re::Rm::In_area | L4Re::Rm::Search_addr, b, 0, 15), 0);
  EXPECT_EQ(searched, area) << "the first free 2^15 boundary of the area";
  l4_addr_t outside = area + 0x40000;
  EXPECT_EQ(rm()->attach(&outside, 0x1000, L4Re::Rm::In_area, b), -L4_ENOENT);
  EXPECT_EQ(rm()->attach(&outside, 0x1000, L4Re::Rm::Search_addr, b, 0x1000), -L4_ERANGE)
      << "offset past the dataspace";
  reinterpret_cast<char *>(at)[0x1FFF] = 7;
  reinterpret_cast<char *>(searched)[0] = 9;

  // One byte overlapping each region detaches them one call at a time.
  L4::Cap<L4Re::Dataspace> got;
  EXPECT_EQ(rm()->detach(at + 0x1FFF, 1, &got, L4Re::Env::env()->task()), L4Re::Rm::Detached_ds);
  EXPECT_EQ(got, a);
  EXPECT_EQ(rm()->detach(at, 0x2000, &got, L4Re::Env::env()->task()), -L4_ENOENT);
  EXPECT_EQ(rm()->detach(searched, 1, &got, L4Re::Env::env()->task()), L4Re::Rm::Detached_ds);
  EXPECT_EQ(got, b);
  EXPECT_EQ(rm()->free_area(area), 0);
  EXPECT_EQ(rm()->free_area(area), -L4_ENOENT);

  // The data stayed in the dataspaces.
  char *pa = nullptr;
  ASSERT_EQ(rm()->attach(&pa, 0, L4Re::Rm::Search_addr, a), 0);
  EXPECT_EQ(pa[0x1FFF], 7);
  EXPECT_EQ(L4Re::Env::env()->mem_alloc()->free(a), 0);
  EXPECT_EQ(a->size(), -L4_ENOENT) << "freed";
  EXPECT_EQ(pa[0x1FFF], 7) << "what stays attached stays readable";
}

// Answers a request (send order, offset into its memory, hot spot) with a
// memory item of that part of a 64 KiB dataspace whose page n starts with n.
class Page_sender : public L4::Server_object {
 public:
  explicit Page_sender(l4_addr_t mem) : mem_(mem) {}
  int dispatch(l4_umword_t, L4::Ipc::Iostream &ios) override {
    l4_uint32_t order = 0, offset = 0, hot = 0;
    ios >> order >> offset >> hot;
    l4_fpage_t fp;
    fp.raw = (mem_ + offset) | (l4_umword_t(order) << 6) | 0x10 | 6;
    ios << L4::Ipc::Snd_fpage(fp, hot);
    return 0;
  }

 private:
  l4_addr_t mem_;
};

TEST_F(Memory, MemoryItemsLandInTheWindowAtTheHotSpot) {
  auto ds = alloc(0x10000);
  l4_uint8_t *mem = nullptr;
  ASSERT_EQ(rm()->attach(&mem, 0, L4Re::Rm::Search_addr, ds, 0, 16), 0);
  for (unsigned p = 0; p < 16; ++p) mem[p * 0x1000] = l4_uint8_t(0x40 + p);

  static Page_sender *sender = new Page_sender(reinterpret_cast<l4_addr_t>(mem));
  std::promise<L4::Cap<L4::Kobject>> served;
  std::thread([&served] {
    L4Re::Util::Registry_server<> srv;
    served.set_value(srv.registry()->register_obj(sender));
    srv.loop();
  }).detach();
  L4::Cap<L4::Kobject> gate = served.get_future().get();
  ASSERT_TRUE(gate.is_valid());

  l4_addr_t area = 0;
  ASSERT_EQ(rm()->reserve_area(&area, 0x10000, L4RE_RM_SEARCH_ADDR, 16), 0);
  struct {
    char const *what;
    unsigned send_order, window_order;
    l4_uint32_t offset, hot;
    l4_addr_t window_off;  // window inside the area
    l4_addr_t lands;       // where the first page arrives, from the area
    unsigned first_page, pages;
  } const cases[] = {
      {"page into a page", 12, 12, 0x5000, 0, 0x1000, 0x1000, 5, 1},
      {"the hot spot picks the part of a larger page", 14, 12, 0x8000, 0x2000, 0x1000, 0x1000, 10, 1},
      {"a smaller page lands at the hot spot's place", 12, 14, 0x3000, 0x3000, 0x4000, 0x7000, 3, 1},
      {"16 KiB into 64 KiB at its hot spot", 14, 16, 0x4000, 0x8000, 0, 0x8000, 4, 4},
  };
  for (auto const &c : cases) {
    L4::Ipc::Iostream ios(l4_utcb());
    ios << l4_uint32_t(c.send_order) << c.offset << c.hot;
    l4_fpage_t win;
    win.raw = (area + c.window_off) | (l4_umword_t(c.window_order) << 6) | 0x10;
    ios << L4::Ipc::Rcv_fpage(win);
    l4_msgtag_t t = ios.call(gate.cap());
    ASSERT_EQ(l4_error(t), 0) << c.what;
    ASSERT_EQ(t.items(), 1u) << c.what;
    unsigned order = c.send_order < c.window_order ? c.send_order : c.window_order;
    EXPECT_EQ(l4_utcb_mr()->mr[t.words() + 1], (area + c.lands) | (order << 6) | 0x10 | 6) << c.what;
    for (unsigned p = 0; p < c.pages; ++p)
      EXPECT_EQ(reinterpret_cast<l4_uint8_t *>(area + c.lands)[p * 0x1000], 0x40 + c.first_page + p) << c.what;
  }
  // Written through the window, seen in the sender's memory.
  reinterpret_cast<l4_uint8_t *>(area + 0x8000)[1] = 0x77;
  EXPECT_EQ(mem[0x4001], 0x77);

  // A window outside the region map receives nothing.
  L4::Ipc::Iostream ios(l4_utcb());
  ios << l4_uint32_t(12) << l4_uint32_t(0) << l4_uint32_t(0);
  l4_fpage_t stray;
  stray.raw = (reinterpret_cast<l4_addr_t>(&ios) & ~0xFFFUL) | (12UL << 6) | 0x10;
  ios << L4::Ipc::Rcv_fpage(stray);
  l4_msgtag_t t = ios.call(gate.cap());
  ASSERT_EQ(l4_error(t), 0);
  EXPECT_EQ(l4_utcb_mr()->mr[t.words() + 1], 0u);
  EXPECT_EQ(rm()->free_area(area), 0);
}

// Whether a task of its own gets the registry's lock (its add of a taken
// range is refused under it); one that does not within a minute is
// taken as held up for good.
bool AnotherTaskGetsTheLock(l4_uint64_t taken) {
  pid_t task = fork();
  if (task == 0) _exit(L4Re::Host::phys_mem_add(taken, 0x1000, World::Normal) == -EEXIST ? 0 : 1);
  if (task < 0) return false;
  int ended = int(syscall(SYS_pidfd_open, task, 0));
  pollfd p = {ended, POLLIN, 0};
  bool done = ended >= 0 && poll(&p, 1, 60000) == 1;
  if (!done) kill(task, SIGKILL);
  int status = 0;
  waitpid(task, &status, 0);
  if (ended >= 0) close(ended);
  return done && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(Memory, ATaskKilledWhileItAddsARangeHoldsUpNoOtherTask) {
  // Tasks of a world are killed wherever they are when it ends: each of
  // these writers is, while it adds ranges as fast as it can (each add
  // refused under the registry's lock).
  constexpr l4_uint64_t kTaken = 0x90000000;
  ASSERT_EQ(L4Re::Host::phys_mem_add(kTaken, 0x1000, World::Normal), 0);
  for (int round = 0; round < 40; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t writer = fork();
    if (writer == 0) {
      close(ready[0]);
      for (long add = 0;; ++add) {
        L4Re::Host::phys_mem_add(kTaken, 0x1000, World::Normal);
        if (add == 100 && write(ready[1], "r", 1) != 1) _exit(1);
      }
    }
    ASSERT_GT(writer, 0);
    close(ready[1]);
    char byte;
    EXPECT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    ASSERT_TRUE(AnotherTaskGetsTheLock(kTaken)) << "after writer " << round;
  }
}

TEST_F(Memory, ThreadsOfOneTaskAddingAtOnceLoseNoRange) {
  // The registry's record lock is the task's: its threads must still take
  // turns, or two of them append in one place.
  constexpr int kThreads = 4, kEach = 25;
  constexpr l4_uint64_t kBase = 0xA0000000;
  std::vector<std::thread> writers;
  std::atomic<int> added{0};
  for (int w = 0; w < kThreads; ++w)
    writers.emplace_back([w, &added] {
      for (int i = 0; i < kEach; ++i)
        if (L4Re::Host::phys_mem_add(kBase + l4_uint64_t(w * kEach + i) * 0x1000, 0x1000, World::Normal) == 0)
          ++added;
    });
  for (auto &t : writers) t.join();
  EXPECT_EQ(added.load(), kThreads * kEach);
  for (int r = 0; r < kThreads * kEach; ++r)
    EXPECT_TRUE(L4Re::Host::phys_mem_find(kBase + l4_uint64_t(r) * 0x1000, 0x1000, nullptr)) << "range " << r;
}

TEST_F(Memory, KernelClockNeverGoesBack) {
  l4_cpu_time_t a = l4_kip_clock(l4re_kip());
  l4_cpu_time_t b = l4_kip_clock(l4re_kip());
  EXPECT_GT(a, 0u);
  EXPECT_LE(a, b);
}

}  // namespace
