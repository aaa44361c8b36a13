// The semaphore client against the TZ_sem service, each as its own task:
// exclusion between two tasks, the attempts and sleeps of timed waits, a
// task without the service, the units of a task that ends (however it got
// them), and a task that signals or deletes what is not its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <l4/host/launcher.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace {

std::string const kPeer = QVSEM_TEST_PEER;
std::string const kServer = QVSEM_TEST_SERVER;

void use_emulator() {
#ifdef QVSEM_TEST_EMULATOR
  setenv("L4RE_EXEC_WRAPPER", QVSEM_TEST_EMULATOR, 1);
#endif
}

// Runs the service and the given client tasks; returns each client's exit
// status once all have ended, then stops the service.
std::vector<int> run_clients(std::vector<std::string> const &clients, bool with_sem = true) {
  use_emulator();
  std::string cfg = "gate sem\ntask semd " + kServer + "\ncap semd TZ_sem sem server\n";
  for (size_t i = 0; i < clients.size(); ++i) {
    std::string name = "c" + std::to_string(i);
    cfg += "task " + name + " " + kPeer + " " + clients[i] + "\n";
    if (with_sem) cfg += "cap " + name + " TZ_sem sem\n";
  }
  L4Re::Host::Launcher l;
  std::string err;
  EXPECT_TRUE(l.load(cfg, &err)) << err;
  EXPECT_TRUE(l.start(&err)) << err;
  std::vector<int> status;
  for (size_t i = 0; i < clients.size(); ++i) {
    L4Re::Host::Task_process::Exit how;
    EXPECT_EQ(l.task("c" + std::to_string(i))->wait(-1, &how), 0);
    status.push_back(how.exited ? how.status : 1000 + how.signal);
  }
  l.task("semd")->kill(SIGKILL);
  l.wait_all();
  return status;
}

TEST(QvSem, TwoTasksContendingForOneNameNeverHoldItTogether) {
  char path[] = "/tmp/qvsem_excl_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  constexpr int kRounds = 150;
  auto st = run_clients({"exclusion " + std::string(path) + " " + std::to_string(kRounds),
                         "exclusion " + std::string(path) + " " + std::to_string(kRounds)});
  EXPECT_EQ(st, (std::vector<int>{0, 0}));
  auto *shared = static_cast<int *>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
  ASSERT_NE(shared, MAP_FAILED);
  EXPECT_EQ(shared[1], 2 * kRounds) << "no increment was lost inside the lock";
  munmap(shared, 4096);
  close(fd);
  unlink(path);
}

TEST(QvSem, TimedWaitsMakeTheirAttemptsAndSleeps) {
  EXPECT_EQ(run_clients({"timeouts"}), std::vector<int>{0});
}

// FIFOs through which the test and its tasks pass single bytes. The test
// holds each open for reading and writing, so a task's open never blocks
// and a byte written before the task reads waits in the FIFO.
class Fifos {
 public:
  Fifos() {
    char dir[] = "/tmp/qvsem_fifo_XXXXXX";
    if (mkdtemp(dir)) dir_ = dir;
  }
  ~Fifos() {
    for (auto const &f : fds_) {
      close(f.second);
      unlink(f.first.c_str());
    }
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  std::string make(std::string const &name) {
    std::string path = dir_ + "/" + name;
    if (mkfifo(path.c_str(), 0600) != 0) return "";
    fds_[path] = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return path;
  }
  bool send(std::string const &path) {
    char b = 'g';
    return write(fds_.at(path), &b, 1) == 1;
  }
  // Waits up to ms for a byte a task wrote.
  bool receive(std::string const &path, int ms) {
    pollfd p{fds_.at(path), POLLIN, 0};
    char b;
    return poll(&p, 1, ms) == 1 && read(p.fd, &b, 1) == 1;
  }

 private:
  std::string dir_;
  std::map<std::string, int> fds_;
};

// Loads cfg and starts its tasks.
void launch(L4Re::Host::Launcher &l, std::string const &cfg) {
  std::string err;
  ASSERT_TRUE(l.load(cfg, &err)) << err;
  ASSERT_TRUE(l.start(&err)) << err;
}

// Kills the named tasks that are still there and reaps every task.
void end_tasks(L4Re::Host::Launcher &l, std::initializer_list<char const *> names) {
  for (char const *t : names)
    if (L4Re::Host::Task_process *p = l.task(t)) p->kill(SIGKILL);
  l.wait_all();
}

int ended_with(L4Re::Host::Task_process *t, int ms) {
  L4Re::Host::Task_process::Exit how;
  if (t->wait(ms, &how) != 0) return -1;
  return how.exited ? how.status : 1000 + how.signal;
}

TEST(QvSem, TheUnitsOfATaskThatEndsGoBackAndNoOneElses) {
  struct Case {
    char const *what;
    char const *how;     // what the first holder does once it has the lock
    bool second_holder;  // another task takes the lock after the first
    bool kill_first;
    unsigned long wait_ms;
    int taker;  // how a third task's wait ends: 0 taken, 101 refused
  } const cases[] = {
      {"a task killed while holding the lock", "keep", false, true, 5000, 0},
      {"a task that ended holding the lock", "exit", false, false, 5000, 0},
      {"a task that gave the lock back and was killed while another holds it", "give", true, true,
       300, 101},
  };
  use_emulator();
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    Fifos f;
    std::string ready0 = f.make("ready0"), ready1 = f.make("ready1"), go1 = f.make("go1"),
                go2 = f.make("go2");
    ASSERT_FALSE(go2.empty());
    // No hold bound: the test's own pace decides nothing.
    std::string cfg = "gate sem\ntask semd " + kServer + "\ncap semd TZ_sem sem server\nset semd TZ_SEM_HOLD_BOUND_MS=0\n";
    cfg += "task c0 " + kPeer + " hold TZ_vfs " + ready0 + " " + c.how + "\n";
    if (c.second_holder) cfg += "task c1 " + kPeer + " hold TZ_vfs " + ready1 + " keep " + go1 + "\n";
    cfg += "task c2 " + kPeer + " take TZ_vfs " + go2 + " " + std::to_string(c.wait_ms) + "\n";
    for (char const *t : {"c0", "c1", "c2"})
      if (c.second_holder || t[1] != '1') cfg += std::string("cap ") + t + " TZ_sem sem\n";
    L4Re::Host::Launcher l;
    ASSERT_NO_FATAL_FAILURE(launch(l, cfg));
    bool steps = f.receive(ready0, 20000);
    EXPECT_TRUE(steps) << "the first task took the lock";
    if (steps && c.second_holder) {
      steps = f.send(go1) && f.receive(ready1, 20000);
      EXPECT_TRUE(steps) << "the second task took the lock";
    }
    if (steps) {
      if (c.kill_first) l.task("c0")->kill(SIGKILL);
      EXPECT_EQ(ended_with(l.task("c0"), 20000), c.kill_first ? 1000 + SIGKILL : 0);
      ASSERT_TRUE(f.send(go2));
      EXPECT_EQ(ended_with(l.task("c2"), 30000), c.taker);
    }
    end_tasks(l, {"c0", "c1", "c2", "semd"});
  }
}

// Units and semaphores have owners: a task that holds no unit cannot give
// one back (which would let a second holder in), nor delete a semaphore
// another task made; the holder's units still come back when it is killed.
TEST(QvSem, AnIntruderNeitherSignalsNorDeletesAnotherTasksLock) {
  use_emulator();
  Fifos f;
  std::string ready = f.make("ready"), go1 = f.make("go1"), go2 = f.make("go2");
  ASSERT_FALSE(go2.empty());
  std::string cfg = "gate sem\ntask semd " + kServer + "\ncap semd TZ_sem sem server\nset semd TZ_SEM_HOLD_BOUND_MS=0\n";
  cfg += "task c0 " + kPeer + " hold TZ_vfs " + ready + " keep\n";
  cfg += "task c1 " + kPeer + " intrude TZ_vfs " + go1 + "\n";
  cfg += "task c2 " + kPeer + " take TZ_vfs " + go2 + " 5000\n";
  for (char const *t : {"c0", "c1", "c2"}) cfg += std::string("cap ") + t + " TZ_sem sem\n";
  L4Re::Host::Launcher l;
  ASSERT_NO_FATAL_FAILURE(launch(l, cfg));
  if (f.receive(ready, 20000)) {
    ASSERT_TRUE(f.send(go1));
    EXPECT_EQ(ended_with(l.task("c1"), 30000), 0) << "90s: which step of the intruder was let through";
    l.task("c0")->kill(SIGKILL);
    EXPECT_EQ(ended_with(l.task("c0"), 20000), 1000 + SIGKILL);
    ASSERT_TRUE(f.send(go2));
    EXPECT_EQ(ended_with(l.task("c2"), 30000), 0) << "the killed holder's unit came back";
  } else {
    ADD_FAILURE() << "the holder took the lock";
  }
  end_tasks(l, {"c0", "c1", "c2", "semd"});
}

// A named semaphore lives while a task that made or opened it lives, and
// goes with the last of them: a task that only opened it (took nothing) is
// watched like its maker, so its end is seen. The maker ends last here.
TEST(QvSem, ANamedSemaphoreGoesWithTheLastTaskThatOnlyOpenedIt) {
  use_emulator();
  Fifos f;
  std::string ready0 = f.make("ready0"), ready1 = f.make("ready1"), first1 = f.make("first1"),
              go0 = f.make("go0"), go1 = f.make("go1"), go2 = f.make("go2");
  ASSERT_FALSE(go2.empty());
  std::string cfg = "gate sem\ntask semd " + kServer + "\ncap semd TZ_sem sem server\n";
  cfg += "task c0 " + kPeer + " open shared " + ready0 + " " + go0 + "\n";
  cfg += "task c1 " + kPeer + " open shared " + ready1 + " " + go1 + " " + first1 + "\n";
  cfg += "task c2 " + kPeer + " kept " + go2 + "\n";
  for (char const *t : {"c0", "c1", "c2"}) cfg += std::string("cap ") + t + " TZ_sem sem\n";
  L4Re::Host::Launcher l;
  ASSERT_NO_FATAL_FAILURE(launch(l, cfg));
  bool steps = f.receive(ready0, 20000) && f.send(first1) && f.receive(ready1, 20000);
  EXPECT_TRUE(steps) << "both tasks reached the semaphore";
  if (steps) {
    ASSERT_TRUE(f.send(go1));
    EXPECT_EQ(ended_with(l.task("c1"), 20000), 11) << "the second task opened what the first made";
    ASSERT_TRUE(f.send(go0));
    EXPECT_EQ(ended_with(l.task("c0"), 20000), 10) << "the first task made it";
    ASSERT_TRUE(f.send(go2));
    EXPECT_EQ(ended_with(l.task("c2"), 20000), 1) << "semaphores kept once both ended (the file lock alone)";
  }
  end_tasks(l, {"c0", "c1", "c2", "semd"});
}

// No task fills the service's table for the others.
TEST(QvSem, ATaskMakesAtMost64SemaphoresAtOnce) {
  EXPECT_EQ(run_clients({"many"}), std::vector<int>{0});
}

TEST(QvSem, AHolderGivesBackNoMoreUnitsThanItTook) {
  EXPECT_EQ(run_clients({"counted"}), std::vector<int>{0});
}

// A private lock is its maker's: another task that learns its identifier
// can neither take, give back, delete nor grant it, and the maker finds
// it free afterwards.
TEST(QvSem, APrivateLockIsShutToOtherTasks) {
  use_emulator();
  Fifos f;
  std::string ready = f.make("ready"), go0 = f.make("go0"), go1 = f.make("go1");
  ASSERT_FALSE(go1.empty());
  std::string file = ready + ".id";
  std::string cfg = "gate sem\ntask semd " + kServer + "\ncap semd TZ_sem sem server\n";
  cfg += "task c0 " + kPeer + " private " + file + " " + ready + " " + go0 + "\n";
  cfg += "task c1 " + kPeer + " pry " + file + " " + go1 + "\n";
  for (char const *t : {"c0", "c1"}) cfg += std::string("cap ") + t + " TZ_sem sem\n";
  L4Re::Host::Launcher l;
  ASSERT_NO_FATAL_FAILURE(launch(l, cfg));
  if (f.receive(ready, 20000)) {
    ASSERT_TRUE(f.send(go1));
    EXPECT_EQ(ended_with(l.task("c1"), 30000), 0) << "12x: which step of the other task was let through";
    ASSERT_TRUE(f.send(go0));
    EXPECT_EQ(ended_with(l.task("c0"), 30000), 0);
  } else {
    ADD_FAILURE() << "the maker made its lock";
  }
  end_tasks(l, {"c0", "c1", "semd"});
  unlink(file.c_str());
}

// "TZ_vfs" is the service's: a task that makes it first with count 0 only
// opens it, cannot delete it, and a task that keeps it keeps it only the
// hold bound while another task waits.
TEST(QvSem, NoTaskMakesFirstOrKeepsTheFileLock) {
  use_emulator();
  Fifos f;
  std::string go = f.make("go"), ready = f.make("ready");
  ASSERT_FALSE(ready.empty());
  std::string cfg = "gate sem\ntask semd " + kServer + "\ncap semd TZ_sem sem server\n";
  cfg += "set semd TZ_SEM_HOLD_BOUND_MS=300\n";
  cfg += "task c0 " + kPeer + " squat " + ready + "\n";
  cfg += "task c1 " + kPeer + " take TZ_vfs " + go + " 60000\n";
  for (char const *t : {"c0", "c1"}) cfg += std::string("cap ") + t + " TZ_sem sem\n";
  L4Re::Host::Launcher l;
  ASSERT_NO_FATAL_FAILURE(launch(l, cfg));
  EXPECT_TRUE(f.receive(ready, 20000)) << "the squatter failed a step (13x) before keeping the lock: "
                                       << ended_with(l.task("c0"), 0);
  ASSERT_TRUE(f.send(go));
  EXPECT_EQ(ended_with(l.task("c1"), 90000), 0) << "the waiting task never got the lock";
  end_tasks(l, {"c0", "c1", "semd"});
}

// A task whose wait for the file lock was held in the service until the
// lock came to it holds it like any holder: killed, it gives it back and
// the next task takes it. No hold bound here: the end alone gives it back.
TEST(QvSem, ATaskThatGotTheFileLockThroughAHeldWaitGivesItBackWhenKilled) {
  use_emulator();
  Fifos f;
  std::string lent = f.make("lent"), go1 = f.make("go1"), ready1 = f.make("ready1"), go2 = f.make("go2");
  ASSERT_FALSE(go2.empty());
  std::string cfg = "gate sem\ntask semd " + kServer + "\ncap semd TZ_sem sem server\nset semd TZ_SEM_HOLD_BOUND_MS=0\n";
  // c0 gives the lock back once c1 has asked: c1's wait is held then.
  cfg += "task c0 " + kPeer + " lend TZ_vfs " + lent + "\n";
  cfg += "task c1 " + kPeer + " hold TZ_vfs " + ready1 + " keep " + go1 + "\n";
  cfg += "task c2 " + kPeer + " take TZ_vfs " + go2 + " 30000\n";
  for (char const *t : {"c0", "c1", "c2"}) cfg += std::string("cap ") + t + " TZ_sem sem\n";
  L4Re::Host::Launcher l;
  ASSERT_NO_FATAL_FAILURE(launch(l, cfg));
  bool steps = f.receive(lent, 20000);
  EXPECT_TRUE(steps) << "the first task took the lock: " << ended_with(l.task("c0"), 0);
  if (steps) {
    steps = f.send(go1) && f.receive(ready1, 30000);
    EXPECT_TRUE(steps) << "the second task's held wait never got the lock: " << ended_with(l.task("c0"), 0);
  }
  if (steps) {
    l.task("c1")->kill(SIGKILL);
    EXPECT_EQ(ended_with(l.task("c1"), 20000), 1000 + SIGKILL);
    ASSERT_TRUE(f.send(go2));
    EXPECT_EQ(ended_with(l.task("c2"), 60000), 0) << "the killed holder kept the lock";
  }
  end_tasks(l, {"c0", "c1", "c2", "semd"});
}

// A timed wait for the file lock, which another task keeps throughout (the
// test lets it go only after), ends with its time-out at its time: the
// service held each ask up to the time the wait had left, and the client
// asks no more once that time is spent (a wait of 20 s is no wait of 40).
TEST(QvSem, ATimedWaitForTheFileLockEndsAtItsTime) {
  use_emulator();
  Fifos f;
  std::string ready = f.make("ready"), go = f.make("go");
  ASSERT_FALSE(go.empty());
  std::string cfg = "gate sem\ntask semd " + kServer + "\ncap semd TZ_sem sem server\nset semd TZ_SEM_HOLD_BOUND_MS=0\n";
  cfg += "task c0 " + kPeer + " hold TZ_vfs " + ready + " keep\n";
  cfg += "task c1 " + kPeer + " timed TZ_vfs " + go + " 1500\n";
  for (char const *t : {"c0", "c1"}) cfg += std::string("cap ") + t + " TZ_sem sem\n";
  L4Re::Host::Launcher l;
  ASSERT_NO_FATAL_FAILURE(launch(l, cfg));
  if (f.receive(ready, 20000)) {
    ASSERT_TRUE(f.send(go));
    EXPECT_EQ(ended_with(l.task("c1"), 60000), 0)
        << "162 no time-out, 163 before its time, 164 it polled on past its time";
    EXPECT_EQ(ended_with(l.task("c0"), 0), -1) << "the holder let go before the wait ended";
  } else {
    ADD_FAILURE() << "the holder took the lock: " << ended_with(l.task("c0"), 0);
  }
  end_tasks(l, {"c0", "c1", "semd"});
}

// A task that keeps the file lock just under the hold bound, gives it back
// and asks again at once, holds up another task's calls one bound in all,
// not one for each of them: the bound counts its holds across its
// give-backs and retakes, so once the other has waited that long its calls
// are served in turn, each as it asks. The status is how many times the
// cycling task took the lock while the other made its calls.
TEST(QvSem, ATaskRetakingTheFileLockHoldsUpAnothersCallsOneBoundInAll) {
  constexpr int kCalls = 8;
  use_emulator();
  Fifos f;
  std::string ready = f.make("ready"), go = f.make("go");
  ASSERT_FALSE(go.empty());
  std::string counter = ready + ".takes";
  int fd = open(counter.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  close(fd);
  std::string cfg = "gate sem\ntask semd " + kServer + "\ncap semd TZ_sem sem server\nset semd TZ_SEM_HOLD_BOUND_MS=4000\n";
  cfg += "task c0 " + kPeer + " cycle TZ_vfs " + counter + " " + ready + " 3600\n";
  cfg += "task c1 " + kPeer + " calls TZ_vfs " + counter + " " + go + " " + std::to_string(kCalls) + "\n";
  for (char const *t : {"c0", "c1"}) cfg += std::string("cap ") + t + " TZ_sem sem\n";
  L4Re::Host::Launcher l;
  ASSERT_NO_FATAL_FAILURE(launch(l, cfg));
  if (f.receive(ready, 20000)) {
    ASSERT_TRUE(f.send(go));
    int const takes = ended_with(l.task("c1"), 120000);
    EXPECT_GE(takes, 0) << "the calls never ended";
    EXPECT_LE(takes, 2) << "the cycling task took the lock about once for each call (200 on: a call failed)";
  } else {
    ADD_FAILURE() << "the cycling task took the lock: " << ended_with(l.task("c0"), 0);
  }
  end_tasks(l, {"c0", "c1", "semd"});
  unlink(counter.c_str());
}

TEST(QvSem, EveryCallFailsWithoutTheService) {
  EXPECT_EQ(run_clients({"nosem"}, false), std::vector<int>{0});
}

}  // namespace
