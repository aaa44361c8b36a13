// A task for the registry tests, one of TASKS started together on the
// physical registry they inherited from the test:
//   add GO OUT MEET TASKS TASK WORLD BASE COUNT SIZE
//            tries to register each of COUNT ranges of SIZE bytes from BASE
//            up, in order, for WORLD (0 secure, 1 normal)
//   alloc GO OUT MEET TASKS TASK WORLD COUNT SIZE
//            takes COUNT fresh ranges of one to three times SIZE for WORLD
// It says it is ready by a byte on the descriptor OUT, waits until the
// start pipe GO ends (the test ends it when every task is ready), and
// meets the others on the registered page MEET before each call, a timer
// of its own interrupting it all the while. Then it fills each range it
// was handed with its mark, as a world uses its memory, and reports it as
// a Phys_handed record on OUT. Ends with 0, 1 on bad arguments or a failed
// start, 2 when a call answered neither success nor "taken by another"
// (-EEXIST), 3 when a range it was handed cannot be mapped.
#include <errno.h>
#include <l4/host/phys_mem.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "phys_handed.h"

namespace {

using L4Re::Host::World;

l4_uint64_t number(char const *text) { return std::strtoull(text, nullptr, 0); }

l4_uint64_t monotonic_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return l4_uint64_t(ts.tv_sec) * 1000 + l4_uint64_t(ts.tv_nsec) / 1000000;
}

// The tasks meet before each call: each counts itself in on a page they
// share and waits, without sleeping, until all have. A busy machine wakes
// them one by one, milliseconds apart, and runs each in turns of as much;
// a call takes microseconds. Met, those of them the machine runs at that
// moment call side by side. Whoever waits ten seconds in all for the
// others (one ended early) meets no more.
class Meeting {
 public:
  Meeting(l4_uint64_t pa, l4_uint32_t tasks)
      : page_(L4Re::Host::phys_mem_map(pa, 0x1000)), tasks_(tasks), until_(monotonic_ms() + 10000) {}
  ~Meeting() { L4Re::Host::phys_mem_unmap(page_, 0x1000); }
  bool ok() const { return page_ != nullptr; }

  void meet() {
    auto *count = static_cast<std::atomic<l4_uint32_t> *>(page_);
    count->fetch_add(1);
    target_ += tasks_;
    while (count->load() < target_ && monotonic_ms() < until_) {
    }
  }

 private:
  void *page_;
  l4_uint32_t tasks_;
  l4_uint32_t target_ = 0;
  l4_uint64_t until_;
};

void on_alarm(int) {}

// A task is interrupted by its own signals while it calls (a TA's alarm,
// say): while this lives, a timer whose handler does not restart what it
// interrupts fires every 50 us, so that waits for the registry's lock
// end early with EINTR.
class Interrupted {
 public:
  Interrupted() {
    struct sigaction a {};
    a.sa_handler = on_alarm;
    sigaction(SIGALRM, &a, nullptr);
    itimerval every{{0, 50}, {0, 50}};
    setitimer(ITIMER_REAL, &every, nullptr);
  }
  ~Interrupted() {
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
  }
};

// add: BASE COUNT SIZE
int add_each(char **args, Meeting &meeting, World world, l4_uint32_t task, std::vector<Phys_handed> *taken) {
  l4_uint64_t const base = number(args[0]), count = number(args[1]), size = number(args[2]);
  for (l4_uint64_t i = 0; i < count; ++i) {
    l4_uint64_t pa = base + i * size;
    meeting.meet();
    int r = L4Re::Host::phys_mem_add(pa, size, world);
    if (r == 0) taken->push_back({pa, size, l4_uint32_t(world), task});
    if (r != 0 && r != -EEXIST) return 2;
  }
  return 0;
}

// alloc: COUNT SIZE
int take_fresh(char **args, Meeting &meeting, World world, l4_uint32_t task, std::vector<Phys_handed> *taken) {
  l4_uint64_t const count = number(args[0]), unit = number(args[1]);
  for (l4_uint64_t i = 0; i < count; ++i) {
    l4_uint64_t size = (1 + (i + task) % 3) * unit, pa = 0;
    meeting.meet();
    if (L4Re::Host::phys_mem_alloc(size, world, &pa) != 0) return 2;
    taken->push_back({pa, size, l4_uint32_t(world), task});
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 10) return 1;
  bool const add = std::strcmp(argv[1], "add") == 0;
  if (!add && std::strcmp(argv[1], "alloc") != 0) return 1;
  if (add && argc < 11) return 1;
  int const go = int(number(argv[2])), out = int(number(argv[3]));
  l4_uint64_t const meeting_pa = number(argv[4]);
  l4_uint32_t const tasks = l4_uint32_t(number(argv[5])), task = l4_uint32_t(number(argv[6]));
  World const world = World(number(argv[7]));

  char byte = 'r';
  if (write(out, &byte, 1) != 1) return 1;
  ssize_t n;
  do {
    n = read(go, &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 0) return 1;
  close(go);
  Meeting meeting(meeting_pa, tasks);
  if (!meeting.ok()) return 1;

  std::vector<Phys_handed> taken;
  int status;
  {
    Interrupted interrupted;
    status =
        add ? add_each(argv + 8, meeting, world, task, &taken) : take_fresh(argv + 8, meeting, world, task, &taken);
  }
  if (status != 0) return status;
  for (auto const &h : taken)
    if (!phys_fill(h) || write(out, &h, sizeof(h)) != ssize_t(sizeof(h))) return 3;
  return 0;
}
