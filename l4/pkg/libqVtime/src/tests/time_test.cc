// The time client: the monotonic clocks and the short sleep against a
// scripted clock (this program's clock_gettime and l4_sleep stand in front
// of the C library's and the runtime's), and the normal world's clock from
// a client task talking to the normal-world stand-in.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <l4/util/util.h>
#include <l4/host/phys_mem.h>
#include <nw_gate_world_programs.h>
#include <nw_test_run.h>
#include <qv_time.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The scripted monotonic clock: starts at start_ns and moves step_ns per
// read; read number fail_at fails.
struct Script {
  // While this is false, both replacements below pass their calls on to the real functions.
  bool on = false;
  long long start_ns = 0;
  long long step_ns = 0;
  // Counted from 0, so 0 fails the first read; -1 matches no read.
  int fail_at = -1;
  int reads = 0;
  // A failed read counts in reads but adds no entry here.
  std::vector<long long> seen;  // the time of every read
  std::vector<int> sleeps;      // l4_sleep arguments
};
Script script;

using clock_fn = int (*)(clockid_t, struct timespec *);

}  // namespace

// Defined in the program itself, this is found ahead of the C library's function, which RTLD_NEXT
// then looks up. Clocks other than the monotonic one go to the real function even while the script
// is on.
extern "C" int clock_gettime(clockid_t id, struct timespec *ts) {
  if (!script.on || id != CLOCK_MONOTONIC) {
    static clock_fn real = reinterpret_cast<clock_fn>(dlsym(RTLD_NEXT, "clock_gettime"));
    return real(id, ts);
  }
  int n = script.reads++;
  if (n == script.fail_at) return -1;
  // The first read returns start_ns itself, because n is taken before the count goes up.
  long long t = script.start_ns + n * script.step_ns;
  script.seen.push_back(t);
  ts->tv_sec = time_t(t / 1000000000);
  ts->tv_nsec = long(t % 1000000000);
  return 0;
}

// A scripted sleep is only recorded: it returns at once and does not move the scripted clock, so
// the long cases cost no real time.
extern "C" void l4_sleep(int ms) {
  if (script.on) {
    script.sleeps.push_back(ms);
    return;
  }
  static auto real = reinterpret_cast<void (*)(int)>(dlsym(RTLD_NEXT, "l4_sleep"));
  real(ms);
}

namespace {

constexpr long long kSec = 1000000000;

// Each test starts from an empty script and leaves it off, so tests that start real tasks run on
// the real clock.
class Clock : public ::testing::Test {
 protected:
  void SetUp() override { script = Script(); }
  void TearDown() override { script.on = false; }
  // Sets the clock's course but keeps reads, seen and sleeps; a test that needs them empty must
  // assign a new Script first.
  void run_script(long long start_ns, long long step_ns, int fail_at = -1) {
    script.on = true;
    script.start_ns = start_ns;
    script.step_ns = step_ns;
    script.fail_at = fail_at;
  }
};

TEST_F(Clock, SystemAndExactTimeReadTheMonotonicClock) {
  struct {
    char const *what;
    long long now_ns;
    qv_time_record rec;
    long long micros;
  } const cases[] = {
      {"12 s 999 ms and a fraction", 12 * kSec + 999999999, {12, 999}, 12999999},
      {"zero", 0, {0, 0}, 0},
      {"1 ms exactly", 5 * kSec + 1000000, {5, 1}, 5001000},
      {"microseconds past 2^32", 5000 * kSec + 7000, {5000, 0}, 5000000007LL},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    // With a step of 0 the two functions under test see the same instant, although each makes its
    // own read.
    run_script(c.now_ns, 0);
    qv_time_record t = {77, 77};
    EXPECT_EQ(GetSystemTime(&t), 0);
    EXPECT_EQ(t.seconds, c.rec.seconds);
    EXPECT_EQ(t.millis, c.rec.millis);
    int hi = 77, lo = 77;
    EXPECT_EQ(GetExactTime(&hi, &lo), 0);
    // Joining the words as unsigned keeps a low word with its top bit set from spreading its sign
    // into the high half.
    EXPECT_EQ((static_cast<unsigned long long>(unsigned(hi)) << 32) | unsigned(lo),
              static_cast<unsigned long long>(c.micros));
  }
}

TEST_F(Clock, AFailedReadClearsTheOutputs) {
  run_script(3 * kSec, 0, 0);
  qv_time_record t = {77, 77};
  EXPECT_EQ(GetSystemTime(&t), -1);
  EXPECT_EQ(t.seconds, 0u);
  EXPECT_EQ(t.millis, 0u);
  // The read count carries on from the failed read above, so the read GetExactTime makes is number
  // 1.
  run_script(3 * kSec, 0, 1);
  int hi = 77, lo = 77;
  EXPECT_EQ(GetExactTime(&hi, &lo), -1);
  EXPECT_EQ(hi, 0);
  EXPECT_EQ(lo, 0);
}

// The expected reads include the one that takes the start time. With 100 us steps, a 1 ms spin has
// 1200 us at read 12 and 1300 us at read 13, the first past 1250, which makes 14 reads. The
// longest delay, 0xFFFFFFFF, is twice 0x7FFFFFFF plus 1, hence its three sleeps.
TEST_F(Clock, ShortSleepsSpinUntilTheirTargetAndLongOnesSleep) {
  struct {
    char const *what;
    unsigned ms;
    long long start_ns, step_ns;
    int fail_at;
    int ret;
    int reads;            // clock reads made
    long long target_us;  // the spin's target (0: no spin)
    std::vector<int> sleeps;
  } const cases[] = {
      {"0 ms: one read", 0, kSec, 100000, -1, 0, 1, 0, {}},
      {"1 ms spins 1250 us", 1, kSec, 100000, -1, 0, 14, 1250, {}},
      {"5 ms spins 5000 us", 5, kSec, 700000, -1, 0, 9, 5000, {}},
      {"a spin across a second", 1, 7 * kSec + 999900000, 100000, -1, 0, 14, 1250, {}},
      {"6 ms sleeps in the kernel", 6, kSec, 100000, -1, 0, 0, 0, {6}},
      {"1000 ms sleeps in the kernel", 1000, kSec, 100000, -1, 0, 0, 0, {1000}},
      {"the longest sleep is never for ever", 0xFFFFFFFFu, kSec, 0, -1, 0, 0, 0, {0x7FFFFFFF, 0x7FFFFFFF, 1}},
      {"the first read fails", 3, kSec, 100000, 0, -1, 1, 0, {}},
      {"a read in the loop fails", 3, kSec, 100000, 4, -1, 5, 0, {}},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the counts and lists of the previous case, which run_script would keep.
    script = Script();
    run_script(c.start_ns, c.step_ns, c.fail_at);
    EXPECT_EQ(qv_msleep(c.ms), c.ret);
    // Switched off before the checks so that no later clock read is added to the counts; the
    // recorded values stay readable.
    script.on = false;
    EXPECT_EQ(script.reads, c.reads);
    EXPECT_EQ(script.sleeps, c.sleeps);
    // A target of 0 also marks the case whose read fails inside the loop: it did spin, but never
    // reached its 3000 us, so the bounds below do not apply.
    if (c.target_us) {
      // It stopped at the first read that reached the target, not before.
      ASSERT_GE(script.seen.size(), 2u);
      long long start = script.seen.front();
      EXPECT_GE((script.seen.back() - start) / 1000, c.target_us);
      EXPECT_LT((script.seen[script.seen.size() - 2] - start) / 1000, c.target_us);
    }
  }
}

// The normal world's clock, asked by a client task, from the stand-in or
// through the real gate.
int run_ree(std::string const &mode, bool with_cap, bool through_gate) {
#ifdef TIME_TEST_EMULATOR
  nw_test::use_emulator(TIME_TEST_EMULATOR);
#endif
  // A writable array, because mkdtemp replaces the X characters in place.
  char root[] = "/tmp/qvtime_XXXXXX";
  if (!mkdtemp(root)) return -1;
  std::string cfg;
  std::vector<std::string> services = {"nw"};
  std::string record = std::string(root) + ".record";
  if (through_gate) {
    // EXPECT rather than ASSERT: ASSERT returns without a value, which a function returning int
    // does not allow.
    EXPECT_TRUE(nw_test::add_normal_world_memory());
    nw_test::Gate_world w = nw_test::gate_world_of_this_build(root, record);
    // The extra word "gate" makes the peer skip the answers with a nonzero label and the check
    // that ends the normal world.
    cfg = w.config() + "task peer " TIME_TEST_PEER " " + mode + " gate\ncap peer nw_control ctl\n";
    services = nw_test::Gate_world::services();
  } else {
    cfg = "gate ree\ngate ctl\n"
          "task nw " NORMAL_WORLD " " + std::string(root) + " 0 0\n"
          "cap nw TZ_reetime ree server\ncap nw nw_control ctl server\n"
          "task peer " TIME_TEST_PEER " " + mode + "\ncap peer nw_control ctl\n";
  }
  // Without this line the peer finds no TZ_reetime, so _GetREETime gives up before any call is
  // sent.
  if (with_cap) cfg += "cap peer TZ_reetime ree\n";
  std::string err;
  int st = nw_test::run_peer(cfg, services, &err);
  EXPECT_EQ(err, "");
  // The record lies beside the directory, not in it, so it is named separately. This cleanup also
  // runs after a failed check above, since EXPECT does not leave the function.
  std::string cmd = "rm -rf '" + std::string(root) + "' '" + record + "'";
  EXPECT_EQ(system(cmd.c_str()), 0);
  return st;
}

class ReeTime : public ::testing::TestWithParam<bool> {};

TEST_P(ReeTime, AnswersModesAndFailuresOfTheNormalWorld) { EXPECT_EQ(run_ree("ree", true, GetParam()), 0); }

TEST_P(ReeTime, FailsWithoutTheService) { EXPECT_EQ(run_ree("nocap", false, GetParam()), 0); }

INSTANTIATE_TEST_SUITE_P(World, ReeTime, ::testing::Values(false, true),
                         [](::testing::TestParamInfo<bool> const &i) { return i.param ? "Gate" : "StandIn"; });

// A clock server answering with fewer than the two words of a time: the
// registers left over must not pass for the time.
TEST(ReeTime, RefusesAnAnswerOfFewerThanTwoWords) {
#ifdef TIME_TEST_EMULATOR
  nw_test::use_emulator(TIME_TEST_EMULATOR);
#endif
  // Both counts fall below the 2 words _GetREETime requires, so the peer must see -1 and an
  // untouched record. The case of 1 matters because the seconds word does arrive, as 1234.
  for (char const *words : {"0", "1"}) {
    SCOPED_TRACE(words);
    std::string cfg = "gate ree\n"
                      "task srv " TIME_TEST_PEER " serve " + std::string(words) + "\ncap srv TZ_reetime ree server\n"
                      "task peer " TIME_TEST_PEER " short\ncap peer TZ_reetime ree\n";
    std::string err;
    // Once bound to its gate, srv answers in an endless loop; the peer ends with 0 only if the
    // short answer was refused.
    EXPECT_EQ(nw_test::run_peer(cfg, {"srv"}, &err), 0);
    EXPECT_EQ(err, "");
  }
}

}  // namespace
