// The gate's start-up with the monitor and normal-world driver simulators,
// the key server and the init task's phases: the monitor calls in their
// order, the phases' announcements, and the failures that end it.
#include <fcntl.h>
#include <gate_loader_calls.h>
#include <gtest/gtest.h>
#include <l4/host/phys_mem.h>
#include <nw_gate_world_programs.h>
#include <nw_test_run.h>
#include <smc_ids.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kPage = 0x31000000;
constexpr uint64_t kPageSize = 0x100000;

std::vector<std::string> lines_of(std::string const &path) {
  std::ifstream f(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

size_t count(std::string const &text, std::string const &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<uint32_t> calls_of(std::string const &record) {
  std::ifstream f(record);
  std::vector<uint32_t> out;
  for (std::string l; std::getline(f, l);) out.push_back(uint32_t(std::stoul(l, nullptr, 16)));
  return out;
}

// The four-word calls a recording stand-in took, one per line.
std::vector<std::vector<uint64_t>> words_of(std::string const &record) {
  std::vector<std::vector<uint64_t>> out;
  for (auto const &l : lines_of(record)) {
    std::istringstream in(l);
    std::vector<uint64_t> w;
    for (std::string x; in >> x;) w.push_back(std::stoull(x, nullptr, 16));
    out.push_back(w);
  }
  return out;
}

class GateBoot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(nw_test::add_normal_world_memory(kPage, kPageSize)); }
  void SetUp() override {
#ifdef GATE_TEST_EMULATOR
    nw_test::use_emulator(GATE_TEST_EMULATOR);
#endif
    char tmpl[] = "/tmp/qvgate_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(mkdir((dir_ + "/root").c_str(), 0755), 0);
    w_ = nw_test::gate_world_of_this_build(dir_ + "/root", dir_ + "/monitor.record", kPage, kPageSize);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string peer(std::string const &name, std::string const &mode) {
    return "task " + name + " " GATE_PEER " " + mode + "\ncap " + name + " nw_control ctl\n";
  }
  // A core service of a start-up phase, announcing itself through TZ_msg.
  static std::string service(std::string const &name, std::string const &mode, int phase) {
    return "task " + name + " " GATE_PEER " " + mode + "\ncap " + name + " TZ_msg msg\nphase " +
           std::to_string(phase) + " " + name;
  }
  // Runs until the gate itself ends (a failed start-up); its exit status.
  // The tasks' output (the gate's log) goes to *log.
  int run_to_gate_end(std::string *log) {
    std::vector<std::string> others;
    for (auto const &s : nw_test::Gate_world::services())
      if (s != "gate") others.push_back(s);
    for (auto const &l : w_.phase1) others.push_back(l.substr(5, l.find(' ', 5) - 5));
    for (auto const &l : w_.phase0) others.push_back(l.substr(5, l.find(' ', 5) - 5));
    std::string err;
    std::vector<int> st;
    *log = logged([&] { st = nw_test::run_clients(w_.config(), {"gate"}, others, &err); });
    EXPECT_EQ(err, "");
    return st.empty() ? -1 : st[0];
  }
  // What the tasks started by run wrote (the gate's log among it).
  template <typename F>
  std::string logged(F run) {
    std::string log_path = dir_ + "/tasks.log";
    fflush(stdout);
    int saved = dup(1);
    int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(log_fd, 0);
    dup2(log_fd, 1);
    close(log_fd);
    run();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::ifstream f(log_path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  // Runs a peer mode with the real loader started in phase 0, as the init
  // configuration starts it; the tasks' output. The peer's status in *st.
  std::string with_real_loader(std::string const &mode, int *st) {
    w_.with_loader = true;
    w_.phase0 = {"task zl " QVZTALOADER
                 "\ncap zl TZ_msg msg\ncap zl tee_server_s loader server\ncap zl memory_client_ns mcns\n"
                 "set zl L4RE_BOOT_FLAGS=0\nphase 0 zl"};
    std::string err;
    std::string log = logged([&] {
      *st = nw_test::run_peer(w_.config() + peer("peer", mode),
                              {"mon", "icud", "semd", "mc", "mcns", "keyd", "gate", "nw", "zl"}, &err);
    });
    EXPECT_EQ(err, "");
    return log;
  }

  // Recording stand-ins of the loader's gate and of the outside client
  // service prog06, started in phase 0 so that they serve before the TEE
  // is up; the gate gets "prog06" only with give_prog06. Their records:
  // loader.record and prog06.record.
  std::string recorded_services(bool give_prog06) {
    w_.with_loader = true;
    w_.phase0 = {"task zl " PROG06 " tee_server_s " + dir_ +
                     "/loader.record\ncap zl tee_server_s loader server\ncap zl TZ_msg msg\nphase 0 zl",
                 "gate p06\ntask p06 " PROG06 " prog06 " + dir_ +
                     "/prog06.record\ncap p06 prog06 p06 server\ncap p06 TZ_msg msg\nphase 0 p06"};
    return give_prog06 ? "cap gate prog06 p06\n" : "";
  }

  // Runs the world with the loader double of handlers handlers (its
  // control gate "hold"), the tasks of extra (the client "peer" among
  // them) and the further services named; the tasks' output. The peer's
  // status in *st.
  std::string with_hold_loader(unsigned handlers, std::string const &extra, std::vector<std::string> more_services,
                               int *st) {
    w_.with_loader = true;
    std::string config = w_.config() + "gate hold\ntask zl " HOLD_LOADER " " + std::to_string(handlers) +
                         "\ncap zl tee_server_s loader server\ncap zl hold hold server\n" + extra;
    std::vector<std::string> services = nw_test::Gate_world::services();
    services.push_back("zl");
    services.insert(services.end(), more_services.begin(), more_services.end());
    std::string err;
    std::string log = logged([&] { *st = nw_test::run_peer(config, services, &err); });
    EXPECT_EQ(err, "");
    return log;
  }
  // The normal world's client service and its client in mode, beside the
  // loader double.
  std::string service_client(std::string const &mode, int *st, unsigned handlers = 4) {
    return with_hold_loader(handlers, client_service() + service_peer(mode), {"svc"}, st);
  }
  // The same beside a hog of kind (service_client.cc has the kinds): a
  // task of its own, so another tree of processes than the client's.
  std::string service_client_beside_hog(std::string const &kind, int *st) {
    std::string ready = dir_ + "/hog.ready";
    unlink(ready.c_str());
    EXPECT_EQ(mkfifo(ready.c_str(), 0600), 0);
    std::string hog = "task hog " SERVICE_CLIENT " " + dir_ + "/client.sock hog:" + kind + " " + ready + "\n";
    return with_hold_loader(4, client_service() + hog + service_peer("beside:" + kind + " " + ready), {"svc", "hog"},
                            st);
  }
  std::string client_service() {
    return "task svc " NW_CLIENT_SERVICE " " + dir_ + "/client.sock\ncap svc nw_control ctl\n"
           // Built with the race checker, the service ends at its first
           // report: its clients see it.
           "set svc TSAN_OPTIONS=halt_on_error=1\n";
  }
  std::string service_peer(std::string const &args) {
    return "task peer " SERVICE_CLIENT " " + dir_ + "/client.sock " + args +
           "\ncap peer hold hold\ncap peer nw_control ctl\n";
  }
  // The busy client in mode, beside the loader double.
  std::string busy_client(unsigned handlers, std::string const &mode, int *st) {
    return with_hold_loader(
        handlers, "task peer " BUSY_CLIENT " " + mode + "\ncap peer nw_control ctl\ncap peer hold hold\n", {}, st);
  }

  std::string dir_;
  nw_test::Gate_world w_;
};

TEST_F(GateBoot, BootsThroughBothPhasesAndCallsTheMonitorInOrder) {
  std::string err;
  int st = nw_test::run_peer(w_.config() + peer("peer", "ready"), nw_test::Gate_world::services(), &err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(st, 0);
  auto calls = calls_of(w_.record);
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0], SMC_GET_SECKEY_PAGE);
  EXPECT_EQ(calls[1], SMC_NQ_GET_IRQ);
  EXPECT_EQ(calls[2], SMC_NQ_GET_QUEUE_MEM);
  EXPECT_EQ(calls[3], SMC_CORE_TEE_START);
  for (size_t i = 4; i < calls.size(); ++i) EXPECT_EQ(calls[i], SMC_NQ_NOTIFY) << i;
}

TEST_F(GateBoot, CoreServicesThatAnnounceThemselvesLetTheStartUpProceed) {
  // Two phase-1 services: the gate receives 0, 0, then 0xAA55; one phase-0
  // service before 0x55AA.
  // The first one asks for a file request before the queues exist: refused.
  w_.phase1 = {service("sst", "early", 1) + "\ncap sst TZ_vfs vfs", service("secmgr", "announce", 1)};
  w_.phase0 = {service("loader", "announce", 0)};
  std::string err;
  int st = nw_test::run_peer(w_.config() + peer("peer", "ready"),
                             {"mon", "icud", "semd", "mc", "mcns", "keyd", "gate", "nw", "sst", "secmgr", "loader"}, &err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(st, 0);
  auto calls = calls_of(w_.record);
  for (uint32_t c : calls) EXPECT_NE(c, SMC_NQ_BOOT_FAILED);
}

// Each failure of the start-up ends it: its log line, the final monitor
// call, then the gate ends with a non-zero status.
TEST_F(GateBoot, AFailedStartUpEndsWithTheBootFailedCall) {
  struct {
    char const *what;
    std::vector<std::string> phase1;
    std::string monitor_args;
    std::vector<uint32_t> calls;  // all of them, in order
    char const *log_line;         // in the gate's log; "" checks none
  } const cases[] = {
      {"a core service passes another word", {"P1", "P2"}, "", {SMC_GET_SECKEY_PAGE, SMC_NQ_GET_IRQ, SMC_NQ_BOOT_FAILED},
       ""},
      {"a core service stays silent", {"P1", "SILENT"}, "", {SMC_GET_SECKEY_PAGE, SMC_NQ_GET_IRQ, SMC_NQ_BOOT_FAILED}, ""},
      {"the interrupt number is refused", {}, "irq-status=1", {SMC_GET_SECKEY_PAGE, SMC_NQ_GET_IRQ, SMC_NQ_BOOT_FAILED},
       "failed to acquire irqnum(num=-1)"},
      {"the key page is refused", {}, "fail=0xB2000008", {SMC_GET_SECKEY_PAGE, SMC_NQ_BOOT_FAILED}, ""},
      {"the queue area is refused", {}, "fail=0x33000008",
       {SMC_GET_SECKEY_PAGE, SMC_NQ_GET_IRQ, SMC_NQ_GET_QUEUE_MEM, SMC_NQ_BOOT_FAILED}, ""},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    unlink(w_.record.c_str());
    w_.phase1.clear();
    for (size_t i = 0; i < c.phase1.size(); ++i) {
      std::string name = "s" + std::to_string(i);
      std::string mode = c.phase1[i] == "P1" ? "announce" : c.phase1[i] == "P2" ? "pass 0x1234" : "silent";
      w_.phase1.push_back(service(name, mode, 1));
    }
    w_.monitor_args = c.monitor_args;
    w_.gate_settings = {"QVGATE_FAST_YIELD_MS=20", "QVGATE_FAIL_DELAY_MS=1"};
    // Only a silent service ends its phase by the time-out, which is made
    // short for it; every other case waits for the phase's own end (a
    // service's word), however slow the machine, under the system's bound.
    if (std::find(c.phase1.begin(), c.phase1.end(), "SILENT") != c.phase1.end())
      w_.gate_settings.push_back("QVGATE_PHASE_TIMEOUT_MS=400");
    std::string log;
    EXPECT_EQ(run_to_gate_end(&log), 1);
    EXPECT_EQ(calls_of(w_.record), c.calls);
    EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
  }
}

TEST_F(GateBoot, APhaseZeroTimeOutOnlyStartsAnotherTurn) {
  // The time-out also bounds phase 1, whose end marker comes from the
  // launcher after the services it starts: ten seconds leave room for that
  // under the emulator on a slow, busy machine, at the cost of one silent
  // turn of that length.
  w_.phase0 = {service("slow", "silent", 0), service("loader", "announce", 0)};
  w_.gate_settings = {"QVGATE_FAST_YIELD_MS=20", "QVGATE_PHASE_TIMEOUT_MS=10000"};
  std::string err;
  int st = nw_test::run_peer(w_.config() + peer("peer", "ready"),
                             {"mon", "icud", "semd", "mc", "mcns", "keyd", "gate", "nw", "slow", "loader"}, &err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(st, 0);
  for (uint32_t c : calls_of(w_.record)) EXPECT_NE(c, SMC_NQ_BOOT_FAILED);
}

// The queues through the real gate and the driver simulator, with rings of
// four entries.
TEST_F(GateBoot, EveryCommandComesBackAndHostileHeadersAreRefused) {
  w_.capacity = 4;
  w_.gate_settings.push_back("LIBDRIVERS_RECORD=" + dir_ + "/drivers.record");
  w_.gate_settings.push_back("QVGATE_REPEAT_GO_TIMEOUT_MS=200");
  std::string err;
  int st = nw_test::run_peer(w_.config() + peer("peer", "queues") + "cap peer TZ_reetime ree\n",
                             nw_test::Gate_world::services(), &err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(st, 0);
  EXPECT_EQ(lines_of(dir_ + "/drivers.record"), (std::vector<std::string>{"init 0x10 0x1122334455 0x7", "call 0x10"}));
  // One log-level call, for level 3.
  std::vector<std::string> levels;
  for (auto const &l : lines_of(w_.record))
    if (l.rfind("0x10 ", 0) == 0) levels.push_back(l);
  EXPECT_EQ(levels, (std::vector<std::string>{"0x10 0x3 0x0"}));
}

// Entries in queue 1 and queue 3 raised by one interrupt: all of queue 3
// is handled before queue 1 is taken.
TEST_F(GateBoot, QueueThreeIsDrainedBeforeQueueOne) {
  std::string err;
  int st = -1;
  std::string log = logged([&] {
    st = nw_test::run_peer(w_.config() + peer("peer", "both"), nw_test::Gate_world::services(), &err);
  });
  EXPECT_EQ(err, "");
  EXPECT_EQ(st, 0);
  size_t inline_at = log.find("queue 3: command 0x44/0x5a");
  size_t request_at = log.find("queue 1: command 0x46/0x5b");
  ASSERT_NE(inline_at, std::string::npos) << log;
  ASSERT_NE(request_at, std::string::npos) << log;
  EXPECT_LT(inline_at, request_at) << log;
}

// A client call: the driver registers its parameter pool and posts a
// client message; the gate asks the loader for a handler and hands it the
// record, and the driver reads the loader's answer from the record.
TEST_F(GateBoot, AClientCallReachesTheLoaderThroughTheGate) {
  w_.with_loader = true;
  std::string err;
  int st = nw_test::run_peer(w_.config() + "task zl " GATE_PEER " loader\ncap zl tee_server_s loader server\n" +
                                 peer("peer", "client"),
                             {"mon", "icud", "semd", "mc", "mcns", "keyd", "gate", "nw", "zl"}, &err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(st, 0);
}

// The real loader, started in phase 0 as the init configuration starts
// it: the driver's pool registration reaches it through the gate; a
// second registration is echoed but the loader keeps the first pool.
TEST_F(GateBoot, TheRealLoaderTakesTheParameterPoolOnce) {
  int st = -1;
  std::string log = with_real_loader("pool", &st);
  EXPECT_EQ(st, 0) << log;
  EXPECT_EQ(count(log, "shm_pool register success, pa 0x32000000"), 1u) << log;
  EXPECT_EQ(count(log, "shm pool already registered"), 1u) << log;
  // Phase 0 holds only the loader: the gate counts its announcement.
  EXPECT_EQ(count(log, "successed to start core tee(num=1)"), 1u) << log;
  for (uint32_t c : calls_of(w_.record)) EXPECT_NE(c, SMC_NQ_BOOT_FAILED);
}

// Secure memory offered as the pool: the loader cannot map it as the
// normal world's and keeps no pool, so a client record in it stays as
// the driver wrote it.
TEST_F(GateBoot, TheRealLoaderRefusesAPoolOutsideNormalWorldMemory) {
  int st = -1;
  std::string log = with_real_loader("foreign", &st);
  EXPECT_EQ(st, 0) << log;
  EXPECT_EQ(count(log, "to map shm pool"), 1u) << log;
  EXPECT_EQ(count(log, "shm_pool register success"), 0u) << log;
}

// Client message records that need no TA, written into the pool and
// posted through the driver: the peer's table (gate_peer.cc, "records")
// names each row whose result, origin or session the driver reads back
// differently, or whose record should have stayed untouched.
TEST_F(GateBoot, TheRealLoaderAnswersRecordsThatNeedNoTa) {
  int st = -1;
  std::string log = with_real_loader("records", &st);
  EXPECT_EQ(count(log, "row \""), 0u) << log;
  EXPECT_EQ(st, 0) << log;
}

// The outside client service prog06 is in use when the monitor's feature
// word (word 3) has both bits 0x20 and 0x400: the pool registration then
// goes to the loader and to prog06 with the same words, and client
// messages go to prog06. In use but missing from the gate's capabilities:
// every client-API command is logged and only echoed.
TEST_F(GateBoot, ClientApiCommandsReachProg06OnlyWhenTheFeatureSaysSo) {
  using Calls = std::vector<std::vector<uint64_t>>;
  Calls const pool = {{2, 0x32000000, 0, 0x1000}};
  Calls const both = {{2, 0x32000000, 0, 0x1000}, {1, 0x22334455, 0x11, 0x77}};
  struct {
    char const *what;
    char const *features;
    bool give_prog06;
    char const *subs;
    Calls loader, prog06;
    char const *log_line;  // in the gate's log; "" checks none
  } const cases[] = {
      {"in use and present: the pool to both, the message to prog06", "0x420", true, "2 1", pool, both, ""},
      {"in use with other bits too", "0xffffffff", true, "2 1", pool, both, ""},
      {"in use but missing: logged and dropped, sub-command 0 too", "0x420", false, "0 2 1", {}, {},
       "Get 'gptee tta' cap failed"},
      {"one bit only: not in use", "0x20", true, "2 1", pool, {}, ""},
      {"the other bit only: not in use", "0x400", true, "2 1", pool, {}, ""},
      {"bits clear: not in use", "0", true, "2 1", pool, {}, ""},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    unlink((dir_ + "/loader.record").c_str());
    unlink((dir_ + "/prog06.record").c_str());
    w_.monitor_args = std::string("features=") + c.features;
    std::string extra = recorded_services(c.give_prog06);
    std::string config = w_.config() + extra + peer("peer", std::string("clientapi ") + c.subs);
    std::vector<std::string> services = nw_test::Gate_world::services();
    services.push_back("zl");
    services.push_back("p06");
    std::string err;
    int st = -1;
    std::string log = logged([&] { st = nw_test::run_peer(config, services, &err); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(st, 0);  // every entry echoed
    EXPECT_EQ(words_of(dir_ + "/loader.record"), c.loader);
    EXPECT_EQ(words_of(dir_ + "/prog06.record"), c.prog06);
    EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
  }
}

// A TA that never returns holds a worker for each of its calls (the loader
// double holds those messages). With every worker held, or with the
// loader out of idle handlers, one more client message is answered busy
// at once and the normal world's driver sends it again until a worker is
// free; once the loader is killed, every client message is answered dead
// and the gate says so once (busy_client.cc has the steps).
TEST_F(GateBoot, BusyIsAnAnswerAndALoadersDeathIsSeen) {
  struct {
    char const *what;
    unsigned handlers;  // the double's; the client holds as many messages
  } const cases[] = {
      {"every worker of the gate held", 4},
      {"the loader without an idle handler", 3},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    int st = -1;
    std::string log = busy_client(c.handlers, std::to_string(c.handlers), &st);
    EXPECT_EQ(st, 0) << log;
    EXPECT_EQ(count(log, "zta_loader is gone"), 1u) << log;
    // Busy answers are logged once per stall, not once per message.
    EXPECT_LE(count(log, "answered busy"), 2u) << log;
  }
}

// A TA that never returns may hold half the workers: its further
// messages are answered busy (and sent again by the driver), while the
// messages of other TAs are carried out at the first attempt; the stall
// is logged once (busy_client.cc "share" has the steps).
TEST_F(GateBoot, OneHungTaLeavesAWorkerForEveryOtherTa) {
  int st = -1;
  std::string log = busy_client(4, "share", &st);
  EXPECT_EQ(st, 0) << log;
  // One line per stall (the client's steps make at most three: its first
  // hold, the wait after the first release, the late session), not one
  // per busy answer (tens).
  EXPECT_LE(count(log, "client messages in flight"), 3u) << log;
}

// Two TAs that never return, each with two calls, hold every worker: a
// new client of a third TA is still served (open, invoke and close) while
// all four calls wait, on a spare worker, and the hung TAs' further
// messages are answered busy (busy_client.cc "hung_pair"). The loader
// double has a handler for each message the gate may have at the loader.
TEST_F(GateBoot, TwoHungTasHoldUpOnlyTheirOwnMessages) {
  int st = -1;
  std::string log = busy_client(GATE_LOADER_CALLS, "hung_pair", &st);
  EXPECT_EQ(st, 0) << log;
}

// A close of a session tied to a TA is taken past the TA's share and, with
// every worker held, on a spare worker, so it never waits behind the TA's
// hung calls; one close of a session at a time, and closes on at most half
// the spare workers (busy_client.cc "closes").
TEST_F(GateBoot, ClosesOfTiedSessionsPassHungCallsWithinTheirBounds) {
  int st = -1;
  std::string log = busy_client(GATE_LOADER_CALLS, "closes", &st);
  EXPECT_EQ(st, 0) << log;
}

// The four workers and twelve spare workers, taken and given back over
// the gate's life: with every worker held, three rounds of twelve TAs
// each have a held message on a spare worker while a thirteenth TA is
// answered busy, each round is served once released, and the gate runs
// no more threads during and after the rounds than once it was up
// (busy_client.cc "spares"). The loader double has a handler more than
// the gate may use, so only the gate's own count refuses the thirteenth.
TEST_F(GateBoot, TwelveSpareWorkersServeRoundAfterRoundOnTheThreadsTheGateStartedWith) {
  int st = -1;
  std::string log = busy_client(17, "spares", &st);
  EXPECT_EQ(st, 0) << log;
}

// The gate stopped past the driver's give-up time (shortened to a second)
// with more messages queued than records: each is withdrawn and reported
// not carried out, none of them runs once the gate runs again, and the
// next call on each record runs exactly once; a call a TA holds past the
// give-up time is answered with its result (busy_client.cc "withdraw").
TEST_F(GateBoot, AMessageGivenUpIsWithdrawnAndRunsAtMostOnce) {
  w_.driver_settings = {"NW_GIVE_UP_MS=1000"};
  int st = -1;
  std::string log = busy_client(4, "withdraw", &st);
  EXPECT_EQ(st, 0) << log;
}

// The gate stopped past the driver's give-up time (a second) with more
// messages than its ring of requests holds: each is reported not carried
// out, no more were ever in the ring than it holds, every echo comes back
// once the gate runs again and none of them ran (busy_client.cc
// "overflow").
TEST_F(GateBoot, AGivenUpMessageKeepsItsPlaceInTheRingUntilItsEcho) {
  w_.driver_settings = {"NW_GIVE_UP_MS=1000"};
  int st = -1;
  std::string log = busy_client(4, "overflow", &st);
  EXPECT_EQ(st, 0) << log;
}

// The normal world's client service beside the driver, with the loader
// double: seven connections that send nothing hold none of its callers,
// and the session of an open whose client left before its answer is
// closed (service_client.cc has the steps).
TEST_F(GateBoot, TheClientServiceIsHeldByNoSilentPeerAndClosesAnOpenAnsweredToNobody) {
  int st = -1;
  std::string log = service_client("bounds", &st);
  EXPECT_EQ(st, 0) << log;
}

// A session is the connection's that opened it, as a client's descriptor
// holds its sessions: refused to every other, bounded per connection, and
// closed when its client ends (service_client.cc has each mode's steps).
TEST_F(GateBoot, TheClientServiceTiesEachSessionToTheConnectionThatOpenedIt) {
  struct Case {
    char const *mode;
    char const *shows;
  } const cases[] = {
      {"foreign", "another connection can neither invoke nor close a session; its owner still can"},
      {"cap", "an open past the connection's 64 sessions is refused before the TEE"},
      {"idle", "64 clients idle with their sessions open leave room for another client"},
      {"unread", "a client that ends with its open's answer unread leaves no session"},
      {"dead", "256 clients that end with their sessions open leave none, and a hung TA holds no other"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.shows);
    int st = -1;
    std::string log = service_client(c.mode, &st);
    EXPECT_EQ(st, 0) << log;
  }
}

// The client service's callers and places are shared so no client, TA or
// process holds those the others need, and a session left by a client
// that ended is closed in the end (service_client.cc has each mode's
// steps). In the tsan tree the service ends at a data race it reports.
TEST_F(GateBoot, TheClientServiceSharesItsCallersAndPlacesAndClosesEverySessionInTheEnd) {
  struct Case {
    char const *mode;
    char const *give_up_ms;  // the driver's, when shortened
    unsigned handlers;       // the loader double's
    char const *shows;
  } const cases[] = {
      {"kept", nullptr, 4, "a connection holding a session is not closed for the deadline of those without one"},
      // As many handlers as the loader keeps: the closes the service
      // sends at once hold more than four.
      {"closes", nullptr, GATE_LOADER_CALLS, "hung closes of ended clients leave callers for live ones"},
      {"resent", "1000", 4, "a close the driver gave up while the gate was stopped is sent again until carried out"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.shows);
    w_.driver_settings.clear();
    if (c.give_up_ms) w_.driver_settings = {std::string("NW_GIVE_UP_MS=") + c.give_up_ms};
    int st = -1;
    std::string log = service_client(c.mode, &st, c.handlers);
    EXPECT_EQ(st, 0) << log;
  }
}

// TAs whose calls never return, holding every caller the service shares
// among TAs, leave a client of another TA served in its ordinary time, on
// the callers kept for TAs with nothing in flight, which a TA with calls
// in flight never takes; past those, a client waits for a caller to come
// free (service_client.cc "spare"). The loader double has a handler for
// each message the gate may have at the loader.
TEST_F(GateBoot, TheClientServiceKeepsCallersForATaWithNothingInFlight) {
  struct Case {
    char const *which;
    char const *shows;
  } const cases[] = {
      {"issue", "three TAs with three, three and one hung calls"},
      {"all", "five TAs with two, two, one, one and one hung calls, every one at the loader"},
      {"busy", "a TA with a call in flight leaves the last spare caller to one with none"},
      {"past", "with every spare caller held too, a client waits for a caller to come free"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.shows);
    int st = -1;
    std::string log = service_client(std::string("spare:") + c.which, &st, GATE_LOADER_CALLS);
    EXPECT_EQ(st, 0) << log;
  }
}

// A client's end reaches the TEE at once, whatever holds the callers: with
// hung calls holding every caller the service shares and every worker of
// the gate, the session of a client that ends is closed at once, also
// while its own invoke is held and while its TA has its share of the
// workers; 300 clients ending without closing leave the gate's 256
// sessions free (service_client.cc "ended"). The loader double has a
// handler for each message the gate may have at the loader.
TEST_F(GateBoot, AClientsEndClosesItsSessionsAtOnceWhateverHoldsTheCallers) {
  int st = -1;
  std::string log = service_client("ended", &st, GATE_LOADER_CALLS);
  EXPECT_EQ(st, 0) << log;
}

// A client's end marks its own call under way as its client's gone, for
// the TEE to let go of what an open of nobody holds; a hostile client that
// hangs up marks no other client's call (service_client.cc "marks"). The
// loader double reads the marks where the loader does, in the records.
TEST_F(GateBoot, AClientsEndMarksItsOwnCallGoneAndNoOtherClients) {
  int st = -1;
  std::string log = service_client("marks", &st, GATE_LOADER_CALLS);
  EXPECT_EQ(st, 0) << log;
}

// The places of connections without a session are shared by trees of
// processes, not by processes: a hog that keeps every place it can get,
// however it makes its connections, shuts no client of another process
// out (service_client.cc has each kind's steps).
TEST_F(GateBoot, TheClientServiceSharesItsPlacesByProcessTree) {
  struct Case {
    char const *kind;
    char const *shows;
  } const cases[] = {
      {"itself", "one process reopening silent connections"},
      {"children", "one process connecting through short-lived children"},
      {"zombies", "nor with its children left unreaped"},
      {"stopped", "nor through children that stay alive, stopped"},
      {"gone", "nor through children reaped before the service sees their connections"},
      {"deep", "nor from 200 processes below its task, deeper than the service looks"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.shows);
    int st = -1;
    std::string log = service_client_beside_hog(c.kind, &st);
    EXPECT_EQ(st, 0) << log;
  }
}

TEST_F(GateBoot, InterruptRoutingAndSelectorCallsReachTheMonitor) {
  std::string err;
  int st = nw_test::run_peer(w_.config() + peer("peer", "services") + "cap peer TZ_drm_int drm\ncap peer TZ_msg msg\n",
                             nw_test::Gate_world::services(), &err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(st, 0);
  std::vector<std::string> calls;
  for (auto const &l : lines_of(w_.record))
    if (l.rfind("0xb2", 0) == 0 && l.rfind("0xb2000007", 0) != 0 && l.rfind("0xb2000008", 0) != 0) calls.push_back(l);
  EXPECT_EQ(calls, (std::vector<std::string>{"0xb200000d 0x21 0x1", "0xb2000012 0x5 0x0", "0xb2000014 0x7 0x0",
                                             "0xb2000003 0x0 0x0", "0xb2000004 0x0 0x0"}));
}

TEST_F(GateBoot, ASpuriousAnswerDoesNotReleaseTheNextRequestEarly) {
  std::string err;
  int st = nw_test::run_peer(w_.config() + peer("peer", "spurious") + "cap peer TZ_reetime ree\n",
                             nw_test::Gate_world::services(), &err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(st, 0);
}

// The normal world's announcement of its file page (0x41 sub-command 8)
// has the real key server write its log key file through the gate.
TEST_F(GateBoot, TheAnnouncementHasTheKeyServerWriteItsLogKeyFile) {
  for (char const *d : {"/rom", "/root/mnt", "/root/mnt/vendor", "/root/mnt/vendor/persist"})
    mkdir((dir_ + d).c_str(), 0700);
  {
    std::ifstream in(SECKEY_TESTDATA "/log.crt", std::ios::binary);
    std::ofstream out(dir_ + "/rom/log.crt", std::ios::binary);
    out << in.rdbuf();
  }
  // The key server reads its boot modules relative to its directory.
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  std::string err;
  int st = nw_test::run_peer(w_.config() + peer("peer", "ready"), nw_test::Gate_world::services(), &err);
  ASSERT_EQ(chdir(here), 0);
  EXPECT_EQ(st, 0);
  std::string file = dir_ + "/root/mnt/vendor/persist/LOG.ini";
  struct stat sb;
  ASSERT_EQ(stat(file.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_size, 256);
  // The certificate's private key opens it: a 32-byte log key.
  std::string cmd = "openssl pkeyutl -decrypt -inkey " SECKEY_TESTDATA "/log_key.pem -pkeyopt rsa_padding_mode:pkcs1 -in '" +
                    file + "' | wc -c";
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  int n = 0;
  EXPECT_EQ(fscanf(p, "%d", &n), 1);
  pclose(p);
  EXPECT_EQ(n, 32);
}

}  // namespace
