// Step 1's serving TEE (armhf tree) when a peer of a session dies: a TA
// killed while a client holds an idle session on it, an app killed while
// its call, its open or the start its open makes waits on a TA that waits
// for nobody, a client gone while the
// gate stood still past the driver's give-up time, and two clients of one
// TA closing at once. What each
// leaves behind is given back: a new open of the TA is served, and every
// one of the TEE's places is free again.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <l4/host/call_partner.h>
#include <qv_testing/stopped_process.h>

#include "serving_tee.h"
#include "tee_step_fixture.h"
#include "test_zta_cmds.h"

namespace {

using namespace tee_step;

constexpr uint32_t kBadParameters = 0xFFFF0006;
// The test TAs that poll a pipe nobody writes in their open entry point,
// and in their create entry point (test_zta_cmds.h).
constexpr char kHangOpenTa[] = "0102030405060708090a0b0c0d0e0f8b";
constexpr char kHangStartTa[] = "0102030405060708090a0b0c0d0e0f8c";

// The TEE of the step with the demo TA installed.
class TeeDeadTa : public TeeSecureFile {
 protected:
  // The task of the TA uuid among those the loader started, or -1.
  static pid_t ta_task(std::string const &uuid) {
    for (pid_t pid : children_of(loader()))
      if (read_file("/proc/" + std::to_string(pid) + "/cmdline").find("ta_ns/" + uuid) != std::string::npos)
        return pid;
    return -1;
  }

  // Kills app once the main thread of uuid's TA waits in its poll, held
  // by nobody, and checks that the TA's task ends (seen through its end
  // descriptor) and that a new client of newcomer_ta is served.
  void kill_and_expect_ta_stopped(pid_t app, char const *uuid, char const *newcomer_ta) {
    // A generous bound on seeing the TA in its poll.
    pid_t ta = -1;
    for (int i = 0; i < 600 && ta <= 0; ++i) {
      pid_t t = ta_task(uuid);
      L4Re::Host::Call_partner partner{};
      if (t > 0 && L4Re::Host::main_thread_wait(t, &partner) == L4Re::Host::Main_thread_wait::kOther) ta = t;
      if (ta <= 0) usleep(100000);
    }
    ASSERT_GT(ta, 1) << "the TA never waited in its poll";
    int ended = int(syscall(SYS_pidfd_open, ta, 0));
    ASSERT_GE(ended, 0);
    ASSERT_EQ(kill(app, SIGKILL), 0);
    ASSERT_EQ(waitpid(app, nullptr, 0), app);
    // A generous bound: the service tells the TEE as soon as it sees the
    // app's end, and the loader looks a few times a second.
    pollfd p{ended, POLLIN, 0};
    int r = poll(&p, 1, 60000);
    close(ended);
    ASSERT_EQ(r, 1) << "the TA hung for nobody was not stopped once its app was gone";
    Raw_client newcomer(socket_);
    uint32_t s = newcomer.open(newcomer_ta);
    ASSERT_NE(s, 0u) << "a new client was not served";
    std::string closed = newcomer.call(request(2, 0, s));
    ASSERT_GE(closed.size(), kAnswerHeader);
    EXPECT_EQ(get32(closed, 4), 0u);
  }
};

// A TA a case runs against, and what it is, for the failure's trace.
struct Ta_case {
  char const *uuid;
  char const *what;
};

// An app (the command-line client, a process of its own) killed while its
// call waits on a TA that polls a pipe nobody writes (a wait charged to
// nobody, so the TA is never ended for its time) gets that TA stopped: the
// client service closes the app's session once the app is gone, though its
// call is still under way, and the loader stops a TA left at work for
// nobody. The TA's task ends, and a new client of the TA is served.
TEST_F(TeeDeadTa, AnAppKilledWhileItsCallWaitsOnATaHungForNobodyGetsThatTaStopped) {
  Ta_case const cases[] = {
      {kTestTa, "the built-in test TA"},
      {kKeepTa, "the kept-alive test TA"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    std::string app_command = "exec " RUN_EMULATOR " " RUN_CLIENT " '" + socket_ + "' open " + c.uuid +
                              " -- invoke - " + std::to_string(kZtaCmdHangUnseen);
    pid_t app = fork();
    ASSERT_GE(app, 0);
    if (app == 0) {
      dup2(out[1], 1);
      execl("/bin/sh", "sh", "-c", app_command.c_str(), nullptr);
      _exit(127);
    }
    close(out[1]);
    // The open's result line comes before the invoke is sent.
    std::string said;
    pollfd from_app{out[0], POLLIN, 0};
    while (said.find('\n') == std::string::npos && poll(&from_app, 1, 60000) == 1) {
      char b[256];
      ssize_t n = read(out[0], b, sizeof b);
      if (n <= 0) break;
      said.append(b, size_t(n));
    }
    close(out[0]);
    ASSERT_EQ(said.rfind("ret 0x00000000 origin", 0), 0u) << said;
    ASSERT_NO_FATAL_FAILURE(kill_and_expect_ta_stopped(app, c.uuid, c.uuid));
  }
}

// An app killed while its open waits on a TA that polls a pipe nobody
// writes, in its open entry point or in its create entry point (the start
// the open makes): the client service marks the app's call gone once the
// app is gone, and the loader stops a TA whose opens all lost their
// clients. The TA's task ends, and a new client is served.
TEST_F(TeeDeadTa, AnAppKilledWhileItsOpenWaitsOnATaHungForNobodyGetsThatTaStopped) {
  Ta_case const cases[] = {
      {kHangOpenTa, "a TA hung in its open entry point"},
      {kHangStartTa, "a TA hung in its start"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    std::string app_command = "exec " RUN_EMULATOR " " RUN_CLIENT " '" + socket_ + "' open " + c.uuid;
    pid_t app = fork();
    ASSERT_GE(app, 0);
    if (app == 0) {
      execl("/bin/sh", "sh", "-c", app_command.c_str(), nullptr);
      _exit(127);
    }
    ASSERT_NO_FATAL_FAILURE(kill_and_expect_ta_stopped(app, c.uuid, kTestTa));
  }
}

// A TA's task killed from outside while a client holds an idle session on
// it: a new client's open of the TA is served (a fresh instance), the
// holder's next call answers target dead (origin 3) and its close releases
// the session.
TEST_F(TeeDeadTa, ATaKilledUnderAnIdleSessionIsOpenedAgainAtOnce) {
  Ta_case const cases[] = {
      {kTestTa, "the built-in test TA"},
      {kUuid, "the demo TA, started from the normal world's folder"},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    Raw_client holder(socket_);
    uint32_t session = holder.open(c.uuid);
    ASSERT_NE(session, 0u);
    pid_t ta = ta_task(c.uuid);
    ASSERT_GT(ta, 1) << "no task of the TA under the loader";
    int ended = int(syscall(SYS_pidfd_open, ta, 0));
    ASSERT_GE(ended, 0);
    ASSERT_EQ(kill(ta, SIGKILL), 0);
    // Its end descriptor tells when the whole task is gone (a generous
    // bound: the kill is immediate).
    pollfd p{ended, POLLIN, 0};
    int r = poll(&p, 1, 60000);
    close(ended);
    ASSERT_EQ(r, 1) << "the killed TA did not end";

    Raw_client newcomer(socket_);
    std::string open = newcomer.call(request(0, 0, 0, c.uuid));
    ASSERT_GE(open.size(), kAnswerHeader) << "the new open was not answered";
    EXPECT_EQ(get32(open, 0), 0u);
    EXPECT_EQ(get32(open, 4), 0u) << "a new open of a TA whose task was killed: ret 0x" << std::hex << get32(open, 4);
    std::string invoke = holder.call(with_param(request(1, 1, session), 2, 0));
    ASSERT_GE(invoke.size(), kAnswerHeader) << "the holder's invoke was not answered";
    EXPECT_EQ(get32(invoke, 0), 0u);
    EXPECT_EQ(get32(invoke, 4), kTargetDead) << std::hex << get32(invoke, 4);
    EXPECT_EQ(get32(invoke, 8), 3u);
    std::string closed = holder.call(request(2, 0, session));
    ASSERT_GE(closed.size(), kAnswerHeader) << "the holder's close was not answered";
    EXPECT_EQ(get32(closed, 0), 0u);
    EXPECT_EQ(get32(closed, 4), 0u) << std::hex << get32(closed, 4);
    // The closed session is no longer the holder's: a call naming it is
    // refused before the TEE (bad parameters, origin 1).
    std::string after = holder.call(with_param(request(1, 1, session), 2, 0));
    ASSERT_GE(after.size(), kAnswerHeader) << "the call on the closed session was not answered";
    EXPECT_EQ(get32(after, 4), kBadParameters) << std::hex << get32(after, 4);
    EXPECT_EQ(get32(after, 8), 1u);
    // The fresh instance serves its own session.
    if (get32(open, 4) == 0) {
      std::string fresh = newcomer.call(request(2, 0, get32(open, 12)));
      ASSERT_GE(fresh.size(), kAnswerHeader);
      EXPECT_EQ(get32(fresh, 4), 0u) << std::hex << get32(fresh, 4);
    }
  }
}

// Two clients close their sessions of one TA at the same moment, 100
// times: a close in flight is its client's own request, so no close ends
// the TA. The test TA ends through its quit once a round (its last close's),
// the kept-alive TA runs on in the task it started in, and the loader
// neither ends nor stops either.
TEST_F(TeeDeadTa, TwoClientsClosingAtTheSameMomentEndNoTa) {
  constexpr int kRounds = 100;
  std::string const log = run_ + "/tee/launch.out";
  using serving_tee::count;
  for (std::string const uuid : {kKeepTa, kTestTa}) {
    SCOPED_TRACE(uuid);
    bool const kept = uuid == kKeepTa;
    std::string const quit = serving_tee::clean_quit(uuid);
    size_t const mark = read_file(log).size(), quits = count(read_file(log), quit);
    pid_t task = -1;
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      Raw_client a(socket_), b(socket_);
      uint32_t const sa = a.open(uuid), sb = b.open(uuid);
      ASSERT_NE(sa, 0u);
      ASSERT_NE(sb, 0u);
      if (kept && round == 0) task = ta_task(uuid);
      if (kept) {
        ASSERT_EQ(ta_task(uuid), task) << "the kept-alive TA was started afresh";
      }
      std::atomic<int> ready{0};
      std::string answers[2];
      auto close_at_once = [&ready](Raw_client &c, uint32_t s, std::string *answer) {
        ++ready;
        while (ready.load() < 2) {
        }
        *answer = c.call(request(2, 0, s));
      };
      std::thread other([&] { close_at_once(b, sb, &answers[1]); });
      close_at_once(a, sa, &answers[0]);
      other.join();
      for (std::string const &closed : answers) {
        ASSERT_GE(closed.size(), kAnswerHeader) << "a close was not answered";
        EXPECT_EQ(get32(closed, 4), 0u) << std::hex << get32(closed, 4);
      }
    }
    std::string const text = serving_tee::log_holding(log, quit, quits + (kept ? 0 : kRounds));
    std::string const added = text.substr(mark);
    EXPECT_EQ(count(added, quit), kept ? 0u : size_t(kRounds)) << added.substr(0, 4000);
    EXPECT_EQ(count(added, "ZTA[" + uuid + "] quit"), count(added, quit)) << "a TA ended by force\n"
                                                                        << added.substr(0, 4000);
    EXPECT_EQ(count(added, "ZTA[" + uuid + "] does not answer"), 0u) << added.substr(0, 4000);
    EXPECT_EQ(count(added, "ZTA[" + uuid + "] works for no client"), 0u) << added.substr(0, 4000);
  }
}

// What the loader holds now: its descriptors, the TA processes it started
// (those running and those ended but not yet reaped).
struct Loader_holds {
  size_t descriptors = 0, running = 0, unreaped = 0;
  std::map<std::string, std::string> links;  // descriptor: what it names
};

// The descriptors of now that were not in before, with what they name.
std::string new_descriptors(Loader_holds const &before, Loader_holds const &now) {
  std::string out;
  for (auto const &[fd, link] : now.links)
    if (before.links.count(fd) == 0 || before.links.at(fd) != link) out += " " + fd + "=" + link;
  return out;
}

// Each death of the keep-alive test TA (its task ends at once inside a
// command) while a client holds its only session gives back what its
// instance held: after 30 deaths and one more live instance, the TA
// processes the loader started are as they were with one live instance,
// none is left unreaped, and the loader holds no descriptors per death.
// (Not exactly as many as before: a calling thread lets the reply channels
// of gates it no longer holds go only now and then, the gate's workers'
// channels to each dead instance among them, whose other ends the loader
// holds meanwhile. Those are bounded by the callers' sweeps, not by the
// deaths: fewer than four a death is far above them.)
TEST_F(TeeDeadTa, EachDeathOfTheKeptAliveTaGivesBackWhatItHeld) {
  constexpr int kDeaths = 30;
  pid_t const l = loader();
  ASSERT_GT(l, 1);
  auto holds = [l] {
    Loader_holds h;
    DIR *d = opendir(("/proc/" + std::to_string(l) + "/fd").c_str());
    std::string const fds = "/proc/" + std::to_string(l) + "/fd/";
    while (dirent *e = d ? readdir(d) : nullptr) {
      if (e->d_name[0] == '.') continue;
      ++h.descriptors;
      char link[256] = {};
      ssize_t n = readlink((fds + e->d_name).c_str(), link, sizeof link - 1);
      h.links[e->d_name] = n > 0 ? std::string(link, size_t(n)) : "?";
    }
    if (d) closedir(d);
    for (pid_t pid : children_of(l)) {
      std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
      size_t end = stat.rfind(')');
      bool zombie = end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'Z';
      ++(zombie ? h.unreaped : h.running);
    }
    return h;
  };
  // One live instance: opened, and kept alive past its last session.
  auto live_instance = [this] {
    Raw_client c(socket_);
    uint32_t s = c.open(kKeepTa);
    std::string closed = c.call(request(2, 0, s));
    return s != 0 && closed.size() >= kAnswerHeader && get32(closed, 4) == 0;
  };
  ASSERT_TRUE(live_instance());
  Loader_holds const before = holds();
  for (int i = 0; i < kDeaths; ++i) {
    SCOPED_TRACE("death " + std::to_string(i));
    Raw_client c(socket_);
    uint32_t s = c.open(kKeepTa);
    ASSERT_NE(s, 0u);
    std::string died = c.call(request(1, kZtaCmdDie, s));
    ASSERT_GE(died.size(), kAnswerHeader) << "the command the TA died in was not answered";
    ASSERT_EQ(get32(died, 4), kTargetDead) << std::hex << get32(died, 4);
    std::string closed = c.call(request(2, 0, s));
    ASSERT_GE(closed.size(), kAnswerHeader);
  }
  ASSERT_TRUE(live_instance());
  // The last holder of each dead instance lets it go as the loader next
  // looks it up; its end is reaped then (a generous bound on both).
  Loader_holds after = holds();
  for (int i = 0; i < 600 && (after.running != before.running || after.unreaped != 0); ++i) {
    usleep(100000);
    after = holds();
  }
  EXPECT_EQ(after.running, before.running) << "TA processes left running";
  EXPECT_EQ(after.unreaped, 0u) << "ended TA processes left unreaped";
  EXPECT_EQ(before.unreaped, 0u);
  EXPECT_LT(after.descriptors, before.descriptors + 4 * kDeaths)
      << "the loader's descriptors after " << kDeaths << " deaths (" << before.descriptors
      << " before); new:" << new_descriptors(before, after);
  printf("the loader's descriptors: %zu before, %zu after %d deaths\n", before.descriptors, after.descriptors,
         kDeaths);
}

// The TEE of the step with the driver's give-up time shortened to a
// second, so a stop of the gate outlasts it soon.
class TeeShortGiveUp : public TeeStep {
 protected:
  static void SetUpTestSuite() { boot("QV_NW_GIVE_UP_MS=1000"); }
};

// Clients holding sessions of the test TA end while the gate is stopped:
// the service's closes of their sessions are given up by the driver, and
// once the gate runs again they are carried out in the end: the test TA's
// instance quits as its last session goes, and all 256 places of the TEE
// take new sessions.
TEST_F(TeeShortGiveUp, ClientsGoneWhileTheGateStoodStillLeaveEveryPlaceFree) {
  constexpr int kGone = 8, kEach = 8;
  constexpr int kPlaces = 256, kPerConnection = 64;
  std::string const log = run_ + "/tee/launch.out";
  std::string const quit = serving_tee::clean_quit(kTestTa);
  using serving_tee::count;
  size_t quits = count(read_file(log), quit);
  std::vector<std::unique_ptr<Raw_client>> gone(kGone);
  for (auto &g : gone) {
    g = std::make_unique<Raw_client>(socket_);
    for (int i = 0; i < kEach; ++i) ASSERT_NE(g->open(kTestTa), 0u);
  }
  pid_t gate = serving_tee::process(run_, "/qVgate");
  ASSERT_GT(gate, 1);
  size_t mark = read_file(log).size();
  std::vector<std::string> probes;
  {
    qv_testing::Stopped stopped(gate);
    ASSERT_TRUE(stopped.ok());
    // The clients end: their connections close as a dead process's do,
    // and the service takes their sessions to close (its line per
    // connection; a generous bound).
    std::string const ended = "a connection ended with " + std::to_string(kEach) + " session(s) open";
    size_t had = count(read_file(log), ended);
    gone.clear();
    ASSERT_EQ(count(serving_tee::log_holding(log, ended, had + kGone), ended), had + kGone);
    // A call of another TA (the mismatched image's, which the closes
    // leave callers for) is answered not carried out once the driver gives
    // it up. The second such answer comes a whole give-up time after the
    // first call was sent, so after the closes the callers had taken
    // before it were given up too.
    Raw_client probe(socket_);
    for (int i = 0; i < 2; ++i) probes.push_back(probe.call(request(0, 0, 0, kMismatch)));
  }
  for (std::string const &p : probes) {
    ASSERT_GE(p.size(), 4u) << "a call while the gate stood still was not answered";
    ASSERT_NE(get32(p, 0), 0u) << "a call was carried out while the gate stood still";
  }
  EXPECT_EQ(count(serving_tee::log_holding(log, quit, quits + 1), quit), quits + 1)
      << "the test TA's instance kept sessions of the clients gone:\n"
      << read_file(log).substr(mark, 4000);
  std::vector<std::unique_ptr<Raw_client>> fresh(kPlaces / kPerConnection);
  int opened = 0;
  for (auto &f : fresh) {
    f = std::make_unique<Raw_client>(socket_);
    for (int i = 0; i < kPerConnection; ++i) opened += f->open(kTestTa) != 0 ? 1 : 0;
  }
  EXPECT_EQ(opened, kPlaces) << read_file(log).substr(mark).substr(0, 4000);
}

}  // namespace
