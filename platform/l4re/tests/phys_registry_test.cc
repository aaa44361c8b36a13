// The physical registry as the tasks of a run share it: several tasks
// (processes started as the platform starts them) and several threads
// adding, taking and looking up ranges at once.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <l4/host/phys_mem.h>
#include <l4/host/task_process.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "phys_handed.h"

namespace {

using L4Re::Host::Task_process;
using L4Re::Host::World;

constexpr l4_uint64_t kPage = 0x1000;

class Phys_registry : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#ifdef L4RE_TEST_EMULATOR
    setenv("L4RE_EXEC_WRAPPER", L4RE_TEST_EMULATOR, 1);
#endif
    ASSERT_EQ(L4Re::Host::phys_mem_create(), 0);
  }
};

World world_of(unsigned task) { return task % 2 ? World::Normal : World::Secure; }

// Starts one registry task per entry of what (its mode and the arguments
// after its world), lets them all begin at once, and returns the
// ranges they say they were handed once every one has ended.
std::vector<Phys_handed> run_at_once(std::vector<std::vector<std::string>> const &what) {
  l4_uint64_t meeting = 0;
  EXPECT_EQ(L4Re::Host::phys_mem_alloc(kPage, World::Normal, &meeting), 0);
  int go[2], out[2];
  if (pipe2(go, O_CLOEXEC) != 0) return {};
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(go[0]);
    close(go[1]);
    return {};
  }
  // The tasks get the start pipe's read end and the report pipe's write
  // end; this task alone can end the start pipe.
  fcntl(go[0], F_SETFD, 0);
  fcntl(out[1], F_SETFD, 0);
  std::vector<std::unique_ptr<Task_process>> tasks;
  for (unsigned i = 0; i < what.size(); ++i) {
    std::vector<std::string> args = {L4RE_PHYS_TASK_PEER,     what[i][0],
                                     std::to_string(go[0]),   std::to_string(out[1]),
                                     std::to_string(meeting), std::to_string(what.size()),
                                     std::to_string(i),       std::to_string(unsigned(world_of(i)))};
    args.insert(args.end(), what[i].begin() + 1, what[i].end());
    tasks.push_back(std::make_unique<Task_process>());
    EXPECT_EQ(tasks.back()->start(L4RE_PHYS_TASK_PEER, args), 0) << "task " << i;
  }
  close(go[0]);
  close(out[1]);
  // Each task says it is ready once it waits for the start.
  char ready[16];
  size_t readies = 0;
  while (readies < tasks.size()) {
    pollfd p = {out[0], POLLIN, 0};
    if (poll(&p, 1, 60000) != 1) break;
    ssize_t n = read(out[0], ready, std::min(sizeof(ready), tasks.size() - readies));
    if (n <= 0) break;
    readies += size_t(n);
  }
  EXPECT_EQ(readies, tasks.size()) << "tasks ready within a minute";
  close(go[1]);  // every task begins now

  for (unsigned i = 0; i < tasks.size(); ++i) {
    Task_process::Exit how;
    int r = tasks[i]->wait(60000, &how);
    if (r == -ETIMEDOUT) {
      ADD_FAILURE() << "task " << i << " still runs after a minute";
      tasks[i]->kill(SIGKILL);
      r = tasks[i]->wait(-1, &how);
    }
    EXPECT_EQ(r, 0) << "task " << i;
    EXPECT_TRUE(how.exited && how.status == 0)
        << "task " << i << " ended with " << how.status << ", signal " << how.signal;
  }
  std::vector<Phys_handed> handed;
  Phys_handed h;
  ssize_t n;
  while ((n = read(out[0], &h, sizeof(h))) == ssize_t(sizeof(h))) handed.push_back(h);
  EXPECT_EQ(n, 0) << "a report cut short";
  close(out[0]);
  return handed;
}

// What is wrong with the ranges handed out: each must be registered as it
// was handed out, to one party only, with memory of its own.
std::vector<std::string> faults_of(std::vector<Phys_handed> handed) {
  std::vector<std::string> faults;
  auto hex = [](l4_uint64_t v) {
    char text[24];
    snprintf(text, sizeof(text), "%#llx", static_cast<unsigned long long>(v));
    return std::string(text);
  };
  std::sort(handed.begin(), handed.end(), [](Phys_handed const &a, Phys_handed const &b) { return a.pa < b.pa; });
  for (size_t i = 1; i < handed.size(); ++i)
    if (handed[i - 1].pa + handed[i - 1].size > handed[i].pa)
      faults.push_back(hex(handed[i].pa) + " handed to " + std::to_string(handed[i - 1].task) + " and to " +
                       std::to_string(handed[i].task));
  for (auto const &h : handed) {
    L4Re::Host::Phys_range r;
    if (!L4Re::Host::phys_mem_find(h.pa, h.size, &r))
      faults.push_back(hex(h.pa) + " is not registered");
    else if (r.pa != h.pa || r.size != h.size || l4_uint32_t(r.world) != h.world)
      faults.push_back(hex(h.pa) + " is registered as " + hex(r.pa) + " size " + hex(r.size) + " world " +
                       std::to_string(unsigned(r.world)));
  }
  // Each range's memory still holds the mark its task filled it with.
  for (auto const &h : handed) {
    auto *p = static_cast<l4_uint64_t const *>(L4Re::Host::phys_mem_map(h.pa, h.size));
    if (!p) continue;
    for (l4_uint64_t i = 0; i < h.size / sizeof(l4_uint64_t); ++i)
      if (p[i] != phys_mark(h)) {
        faults.push_back(hex(h.pa + i * sizeof(l4_uint64_t)) + " of task " + std::to_string(h.task) + " holds " +
                         hex(p[i]));
        break;
      }
    L4Re::Host::phys_mem_unmap(const_cast<l4_uint64_t *>(p), h.size);
  }
  return faults;
}

// Fails with the first few faults and how many there were.
void expect_no_faults(std::vector<std::string> const &faults) {
  std::string text;
  for (size_t i = 0; i < faults.size() && i < 5; ++i) text += "\n  " + faults[i];
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first:" << text;
}

TEST_F(Phys_registry, TasksAtOnceAreEachHandedTheirOwnRanges) {
  constexpr unsigned kTasks = 4;
  constexpr unsigned kPool = 20, kAllocEach = 10;
  // Ranges of several pages: two put on the same bytes of the registry's
  // memory need not start at the same place.
  constexpr l4_uint64_t kPoolBase = 0x100000000ULL, kUnit = 16 * kPage;
  struct {
    char const *what;
    std::vector<std::string> args;
    size_t handed;
  } const cases[] = {
      {"every task trying the same ranges in the same order: each handed once",
       {"add", std::to_string(kPoolBase), std::to_string(kPool), std::to_string(kUnit)},
       kPool},
      {"every task taking fresh ranges",
       {"alloc", std::to_string(kAllocEach), std::to_string(kUnit)},
       kTasks * kAllocEach},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    auto handed = run_at_once(std::vector<std::vector<std::string>>(kTasks, c.args));
    EXPECT_EQ(handed.size(), c.handed);
    expect_no_faults(faults_of(handed));
  }
}

TEST_F(Phys_registry, ThreadsLookingUpRangesWhileOthersAddThemSeeThemWhole) {
  // Readers take no lock: an entry counts once it is published, and must
  // then be read whole. One thread adds, one takes fresh ranges (reading
  // the table to find room), two look up what the first adds. The adder
  // goes on only once a reader has looked through every range since its
  // last add; the counter of looks orders nothing else (relaxed), so the
  // sanitizer of the tsan tree sees what orders each entry's reading after
  // its writing.
  constexpr unsigned kAdded = 48, kTaken = 8;
  // Fresh ranges are taken above every registered one: the added ones lie
  // below where they are taken (from 1 GiB up).
  constexpr l4_uint64_t kBase = 0x20000000, kSize = 2 * kPage;
  std::vector<Phys_handed> added(kAdded), taken(kTaken);
  std::atomic<bool> adding{true};
  std::atomic<unsigned> looks{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (unsigned i = 0; i < kAdded; ++i) {
      added[i] = {kBase + i * kSize, kSize, l4_uint32_t(World::Normal), 0};
      EXPECT_EQ(L4Re::Host::phys_mem_add(added[i].pa, kSize, World::Normal), 0);
      // Three looks ended by two readers: one began after the add.
      for (unsigned until = looks.load(std::memory_order_relaxed) + 3; looks.load(std::memory_order_relaxed) < until;) {
      }
    }
    adding = false;
    for (auto const &h : added) EXPECT_TRUE(phys_fill(h));
  });
  threads.emplace_back([&] {
    for (unsigned i = 0; i < kTaken; ++i) {
      l4_uint64_t pa = 0;
      EXPECT_EQ(L4Re::Host::phys_mem_alloc(kPage, World::Secure, &pa), 0);
      taken[i] = {pa, kPage, l4_uint32_t(World::Secure), 1};
      EXPECT_TRUE(phys_fill(taken[i]));
    }
  });
  for (int r = 0; r < 2; ++r)
    threads.emplace_back([&] {
      // Until the adder is done, every range that is found is the one added
      // there, as it was added.
      while (adding) {
        for (unsigned i = 0; i < kAdded; ++i) {
          l4_uint64_t pa = kBase + i * kSize;
          L4Re::Host::Phys_range got;
          if (!L4Re::Host::phys_mem_find(pa + kPage, 1, &got)) continue;
          EXPECT_EQ(got.pa, pa);
          EXPECT_EQ(got.size, kSize);
          EXPECT_EQ(got.world, World::Normal);
          EXPECT_GE(got.offset, kPage) << "in the table page";
        }
        looks.fetch_add(1, std::memory_order_relaxed);
      }
    });
  for (auto &t : threads) t.join();
  added.insert(added.end(), taken.begin(), taken.end());
  expect_no_faults(faults_of(added));
}

}  // namespace
