// Step 1 of the main job as scripts/run --serve runs it (armhf tree): the
// TEE boots from tee.cfg under qemu-arm with both start-up phases, and a
// normal-world client (nw_tee_client, under the emulator as a person runs
// it) opens a session to the built-in test TA, invokes it with a file's
// bytes and closes it, in one run, for a session ends with its client.
// The client socket is also given requests past its bounds, and sessions
// a test keeps while it stops or kills a part of the TEE, made byte by
// byte as a foreign client would.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nw_test_wire.h>
#include <qv_testing/stopped_process.h>

#include "serving_tee.h"
#include "tee_step_fixture.h"

namespace {

using namespace tee_step;

TEST_F(TeeStep, BootsThroughBothPhasesAndShowsTheMonitorCalls) {
  for (char const *line : {"init: phase 1: goon 3: end marker 0xaa55", "init: phase 0: goon 2: end marker 0x55aa",
                           "init: phase 1: goon 2: started secmgr", "SMC_GET_SECKEY_PAGE (0x0, 0x0)",
                           "SMC_CORE_TEE_START (0x0, 0x0)", "nw_client_service: serving"}) {
    EXPECT_NE(output_.find(line), std::string::npos) << line << "\n" << output_;
  }
}

TEST_F(TeeStep, AClientOpensInvokesWithAFileAndCloses) {
  // A file of random bytes, as large as the TA's shared buffer takes with
  // the output beside it: the TA echoes it reversed, and its UUID's first
  // words as the value.
  std::string bytes(2000, '\0');
  std::mt19937 random(7);
  for (char &c : bytes) c = char(random());
  std::string file = run_ + "/input.bin";
  std::ofstream(file, std::ios::binary) << bytes;
  std::string large = run_ + "/large.bin";
  std::ofstream(large, std::ios::binary) << std::string(3000, 'x');
  // The echo; an output buffer too small (the TA's failure, reported as
  // such); input and output past the TA's shared buffer (the TEE refuses).
  auto [rc, out] = client(std::string("open ") + kTestZta + " -- invoke - 1 mem-in:@" + file + " mem-out:" +
                          std::to_string(bytes.size()) + " value-out -- invoke - 1 mem-in:@" + file +
                          " mem-out:16 value-out -- invoke - 1 mem-in:@" + large + " mem-out:3000 value-out -- close -");
  EXPECT_EQ(rc, 1) << "the first failure, the small buffer's:\n" << out.substr(0, 400);
  std::vector<std::string> b = blocks(out);
  ASSERT_EQ(b.size(), 5u) << out.substr(0, 400);
  ASSERT_EQ(b[0].rfind("ret 0x00000000 origin 4 session 0x", 0), 0u) << b[0];
  std::string session = b[0].substr(b[0].find("session ") + 8);
  session.pop_back();

  std::string const &invoke = b[1];
  ASSERT_EQ(invoke.rfind("ret 0x00000000 origin 4 session " + session + "\n", 0), 0u) << invoke.substr(0, 400);
  std::string reversed(bytes.rbegin(), bytes.rend());
  EXPECT_NE(invoke.find("param 1 memory " + std::to_string(bytes.size()) + " bytes " + hex(reversed) + "\n"),
            std::string::npos)
      << invoke.substr(0, 400);
  EXPECT_NE(invoke.find("param 2 value a 0x1020304 b 0x7080506\n"), std::string::npos) << invoke.substr(0, 400);
  EXPECT_EQ(b[2].rfind("ret 0xffff0010 origin 4", 0), 0u) << b[2];
  EXPECT_EQ(b[3].rfind("ret 0xffff0010 origin 3", 0), 0u) << b[3];
  EXPECT_EQ(b[4].rfind("ret 0x00000000 origin 3", 0), 0u) << b[4];

  auto [mrc, mismatch] = client(std::string("open ") + kMismatch);
  EXPECT_EQ(mrc, 1) << mismatch;
  EXPECT_EQ(mismatch, "ret 0xffff0008 origin 3 session 0x0\n");
}

TEST_F(TeeStep, TheClientSocketRefusesRequestsPastItsBounds) {
  // An open of the test TA: magic, command 0, the UUID at 16.
  auto request = [](uint32_t cmd, uint32_t count) {
    std::string msg(136, '\0');
    put32(&msg, 0, 0x4C43574E);
    put32(&msg, 4, cmd);
    for (int i = 0; i < 16; ++i) msg[16 + i] = char(i + 1);
    msg[31] = char(0x80);
    put32(&msg, 32, count);
    return msg;
  };
  EXPECT_EQ(raw(request(0, 0)), 0) << "a sound open is carried out";
  std::string five = request(1, 5);
  EXPECT_EQ(raw(five), -22) << "five parameters";
  std::string big = request(1, 1);
  put32(&big, 40, 10);              // memory output
  put32(&big, 44, kMaxMemory + 1);  // one byte past the limit
  EXPECT_EQ(raw(big), -22);
  std::string in = request(1, 1);
  put32(&in, 40, 9);  // memory input of 8 bytes, 7 sent
  put32(&in, 44, 8);
  EXPECT_EQ(raw(in + std::string(7, 'x')), -22);
  EXPECT_EQ(raw(request(3, 0)), -22) << "unknown command";
  EXPECT_EQ(raw(std::string(135, '\0')), -22) << "short request";
  // A caller that connects and sends nothing does not hold the service:
  // the next call is carried out beside it.
  int silent = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  auto [rc, open] = client(std::string("open ") + kTestZta);
  EXPECT_EQ(rc, 0) << open;
  close(silent);

  // The client itself refuses a file past the limit before sending.
  std::string file = run_ + "/too_big.bin";
  std::ofstream(file, std::ios::binary) << std::string(kMaxMemory + 1, 'x');
  auto [brc, out] = client("invoke 1 1 mem-in:@" + file);
  EXPECT_EQ(brc, 2) << out;
  EXPECT_NE(out.find("larger than 131072 bytes"), std::string::npos) << out;
}

TEST_F(TeeSecureFile, ASignedTaWritesAnEncipheredFileAndReadsItBack) {
  // Random bytes of the size the TA's shared buffer takes.
  std::string bytes(2000, '\0');
  std::mt19937 random(11);
  for (char &c : bytes) c = char(random());
  std::string file = run_ + "/secure.bin";
  std::ofstream(file, std::ios::binary) << bytes;
  std::string large = run_ + "/secure_large.bin";
  std::ofstream(large, std::ios::binary) << std::string(5000, 'x');
  // The write; more than the shared buffer takes (refused, and the file
  // keeps its bytes); the read back whole; into a buffer one byte short
  // (refused).
  auto [rc, out] = client("open 08010203-0000-0000-0000-000000000000 -- invoke - 1 mem-in:@" + file +
                          " value-out -- invoke - 1 mem-in:@" + large +
                          " value-out -- invoke - 2 mem-out:2000 -- invoke - 2 mem-out:1999 -- close -");
  EXPECT_EQ(rc, 1) << "the first failure, the large write's:\n" << out.substr(0, 400);
  std::vector<std::string> b = blocks(out);
  ASSERT_EQ(b.size(), 6u) << out.substr(0, 400);
  ASSERT_EQ(b[0].rfind("ret 0x00000000 origin 4 session 0x", 0), 0u) << b[0];
  ASSERT_EQ(b[1].rfind("ret 0x00000000", 0), 0u) << b[1];
  EXPECT_NE(b[1].find("param 1 value a 0x7d0 b 0x0\n"), std::string::npos) << b[1];
  EXPECT_EQ(b[2].rfind("ret 0xffff0010", 0), 0u) << b[2];
  ASSERT_EQ(b[3].rfind("ret 0x00000000", 0), 0u) << b[3].substr(0, 400);
  EXPECT_NE(b[3].find("param 0 memory 2000 bytes " + hex(bytes) + "\n"), std::string::npos) << b[3].substr(0, 400);
  EXPECT_EQ(b[4].rfind("ret 0xffff0010", 0), 0u) << b[4];
  EXPECT_EQ(b[5].rfind("ret 0x00000000", 0), 0u) << b[5];

  // The one file of the TA's partition: name and bytes enciphered under
  // its partition key, and not under another partition's.
  std::string part = run_ + "/tee/nw/data/vendor/vsk/" + kUuid + ".";
  auto [lsrc, names] = shell("ls '" + part + "'");
  ASSERT_EQ(lsrc, 0) << names;
  names.pop_back();
  ASSERT_EQ(names.find('\n'), std::string::npos) << names;
  std::string key = partition_key(std::string(kUuid) + ".");
  EXPECT_EQ(shell("printf %s secure_file | openssl enc -aes-256-ctr -K " + key + " -iv " + std::string(32, '0') +
                  " | xxd -p -c 1000")
                .second,
            names + "\n");
  EXPECT_EQ(decipher(key, part + "/" + names), hex(bytes) + "\n");
  EXPECT_NE(decipher(partition_key("sst_client"), part + "/" + names), hex(bytes) + "\n");
  EXPECT_NE(read_file(part + "/" + names), bytes);
}

// The same TA asking the loader for TZ_reetime and TZ_vfs besides its
// partition, and with a version-1 record (the legacy list of twelve names):
// the loader of tee.cfg holds every name, so each launches, writes its file
// and closes.
TEST_F(TeeSecureFile, TasAskingForMoreNamesLaunch) {
  for (const char *image : {"secure_file_ta_wide", "secure_file_ta_v1"}) {
    SCOPED_TRACE(image);
    const std::string ta = run_ + "/tee/nw/data/vendor/vsk/ta/" + kUuid + "/" + kUuid + ".ta";
    ASSERT_EQ(shell(std::string("cp '" RUN_BUILD_ARMHF "/scripts/run.d/") + image + ".signed' '" + ta + "'").first, 0);
    std::string file = run_ + "/names.bin";
    std::ofstream(file, std::ios::binary) << "asked for more names";
    auto [rc, out] = client("open 08010203-0000-0000-0000-000000000000 -- invoke - 1 mem-in:@" + file +
                            " value-out -- close -");
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(blocks(out).size(), 3u) << out;
  }
}

// The step as scripts/run runs it, against the TEE this suite serves.
TEST_F(TeeSecureFile, TheStepRunsAgainstTheServingTee) {
  auto [rc, out] = shell("cd '" RUN_SOURCE_DIR "' && QV_BUILD_ARMHF='" RUN_BUILD_ARMHF "' QV_RUN_DIR='" + run_ +
                         "' QV_SERVE=1 timeout 300 bash scripts/run.d/30-secure-file.sh");
  EXPECT_EQ(rc, 0) << out;
  // The anti-rollback counter of the demo TA is stored in the security
  // manager's RPMB device, and an image of the same TA signed with counter
  // 2 is then refused.
  EXPECT_NE(out.find("run: the security manager stored anti-rollback counter 3 for the demo TA"),
            std::string::npos) << out;
  EXPECT_NE(out.find("run: an image of the demo TA signed with counter 2 was refused: ret 0x"), std::string::npos)
      << out;
}

// At the boot threshold of a device in use, a session of the demo TA logs
// a few lines (its TA's start and end) however many calls it carries: the
// per-call lines of the gate, the loader, the storage server and the TA's
// libraries are debug lines. Each session starts the TA afresh, so the
// bound is per session.
TEST_F(TeeSecureFile, ADemoSessionLogsAFewLinesHoweverManyCalls) {
  constexpr int kSessions = 3, kPairs = 4;
  constexpr size_t kLinesPerSession = 12, kBytesPerSession = 512;
  std::string log = run_ + "/tee/launch.out";
  using serving_tee::count;
  std::string file = run_ + "/cycle.bin";
  std::ofstream(file, std::ios::binary) << "one line of a day's steady use";
  std::string const quit = serving_tee::clean_quit("08010203000000000000000000000000");
  // The loader's line on each TA's end is the sign a session's lines are
  // in.
  auto wait_for_ends = [&](size_t n) { return serving_tee::log_holding(log, quit, n); };
  // The first session after boot also sets up the security manager and
  // the storage server's partition tables, once: it is not counted.
  auto session_of = [&](int pairs) {
    std::string calls = "open 08010203-0000-0000-0000-000000000000";
    for (int i = 0; i < pairs; ++i) calls += " -- invoke - 1 mem-in:@" + file + " value-out -- invoke - 2 mem-out:30";
    auto [rc, out] = client(calls + " -- close -");
    ASSERT_EQ(rc, 0) << out;
    ASSERT_EQ(blocks(out).size(), size_t(2 + 2 * pairs)) << out;
  };
  ASSERT_NO_FATAL_FAILURE(session_of(1));
  std::string before = wait_for_ends(count(read_file(log), quit) + 1);
  size_t had = count(before, quit);
  for (int s = 0; s < kSessions; ++s) ASSERT_NO_FATAL_FAILURE(session_of(kPairs));
  std::string after = wait_for_ends(had + kSessions);
  ASSERT_EQ(after.compare(0, before.size(), before), 0);
  std::string added = after.substr(before.size());
  EXPECT_EQ(count(added, quit), size_t(kSessions)) << added.substr(0, 4000);
  EXPECT_LE(count(added, "\n"), kSessions * kLinesPerSession) << added.substr(0, 4000);
  EXPECT_LE(added.size(), kSessions * kBytesPerSession) << added.substr(0, 4000);
  // The anti-rollback check still tells of each start.
  EXPECT_EQ(count(added, "VERIFY Counter Passed, image(3) >= storage(3)"), size_t(kSessions)) << added;
}

// A session ends with the client that opened it, whether it read its
// open's answer or not: the demo TA, started for the session, ends too
// (the loader's line on its end).
TEST_F(TeeSecureFile, ASessionEndsWithItsClientAndItsTaWithIt) {
  std::string log = run_ + "/tee/launch.out";
  std::string const quit = serving_tee::clean_quit("08010203000000000000000000000000");
  using serving_tee::count;
  // No demo TA left running by an earlier test (a generous bound).
  for (int i = 0; i < 600 && serving_tee::process(run_, "ta_ns/08010203000000000000000000000000") > 0; ++i)
    usleep(100000);
  size_t had = count(read_file(log), quit);
  auto [rc, open] = client("open 08010203-0000-0000-0000-000000000000");
  ASSERT_EQ(rc, 0) << open;
  EXPECT_EQ(count(serving_tee::log_holding(log, quit, had + 1), quit), had + 1)
      << "the TA of a run that opened a session and ended is still there";
  {
    Raw_client unread(socket_);
    ASSERT_TRUE(unread.send_unread(request(0, 0, 0, "08010203000000000000000000000000")));
  }
  EXPECT_EQ(count(serving_tee::log_holding(log, quit, had + 2), quit), had + 2)
      << "the TA of a client that ended with its open's answer unread is still there";
}

// The storage server stopped (SIGSTOP) while the demo TA, which keeps a
// file, starts: its start waits on storage, but the test TA, which names no
// partition, opens and closes meanwhile; once storage runs again the demo
// TA's open is answered and its file holds what was written before.
TEST_F(TeeSecureFile, AStoppedStorageServerHoldsNoOtherTasStart) {
  // A value to find again.
  std::string file = run_ + "/kept.bin";
  std::string kept = "kept while storage stood still";
  std::ofstream(file, std::ios::binary) << kept;
  auto [rc, written] =
      client("open 08010203-0000-0000-0000-000000000000 -- invoke - 1 mem-in:@" + file + " value-out -- close -");
  ASSERT_EQ(rc, 0) << written;

  pid_t sst = serving_tee::process(run_, "/qVsst");
  ASSERT_GT(sst, 1);
  std::string log = run_ + "/tee/launch.out";
  size_t verified = 0;
  for (size_t at = read_file(log).find("ta verify success."); at != std::string::npos;
       at = read_file(log).find("ta verify success.", at + 1))
    ++verified;
  qv_testing::Stopped stopped(sst);
  ASSERT_TRUE(stopped.ok());
  // The demo TA's session, once its open is answered, reads the value back.
  std::pair<int, std::string> demo;
  std::thread demo_open([&] {
    demo = client("open 08010203-0000-0000-0000-000000000000 -- invoke - 2 mem-out:" + std::to_string(kept.size()) +
                  " -- close -");
  });
  // The demo TA's image is verified before its start asks storage: its
  // line in the log is the sign that the start is under way.
  bool started = false;
  for (int i = 0; i < 600 && !started; ++i) {
    std::string text = read_file(log);
    size_t n = 0;
    for (size_t at = text.find("ta verify success."); at != std::string::npos;
         at = text.find("ta verify success.", at + 1))
      ++n;
    started = n > verified;
    if (!started) usleep(100000);
  }
  auto [trc, test] = client(std::string("open ") + kTestZta + " -- close -");
  stopped.resume();
  demo_open.join();
  EXPECT_TRUE(started) << "the demo TA's start was not seen";
  EXPECT_EQ(trc, 0) << test;
  EXPECT_EQ(demo.first, 0) << demo.second;
  std::vector<std::string> b = blocks(demo.second);
  ASSERT_EQ(b.size(), 3u) << demo.second;
  EXPECT_NE(b[1].find(hex(kept)), std::string::npos) << b[1];
}

// The number of times what occurs in text.
size_t occurrences(std::string const &text, std::string const &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The demo TA stopped (SIGSTOP) for a stall of 10 s with six reads queued
// on its session while a client of the test TA opens and closes eight
// sessions: the gate carries two of the reads (one TA's share of its
// workers) and answers the others busy, which the driver sends again after
// a back-off, sooner when another call is carried out. The stall is told
// in the log once, not per busy answer, and the log grows under 10 KB
// across it, the test TA's sessions' own lines included (a fixed number of
// sessions, so the figure does not depend on the machine's speed); once
// the TA runs again every read returns the file's value.
TEST_F(TeeLongBounds, AStalledTaIsLoggedOncePerStall) {
  constexpr int kQueued = 6;  // with the test TA's client, the 7 calls the client service carries at once
  constexpr int kTestSessions = 8;
  constexpr auto kStall = std::chrono::seconds(10);
  constexpr size_t kLogBound = 10 * 1024;
  std::string const value = "read while the TA stood still";
  // A session of the demo TA per read, each its reader's (a connection
  // carries one call at a time); they keep the TA running.
  std::vector<std::unique_ptr<Raw_client>> readers_of(kQueued);
  std::vector<uint32_t> sessions;
  for (auto &r : readers_of) {
    // The reads queue behind the stall and behind each other: on a slow
    // machine far longer than a call's usual minute.
    r = std::make_unique<Raw_client>(socket_, kLongBoundSeconds);
    sessions.push_back(r->open("08010203000000000000000000000000"));
    ASSERT_NE(sessions.back(), 0u);
  }
  std::string file = run_ + "/stalled.bin";
  std::ofstream(file, std::ios::binary) << value;
  auto [rc, written] =
      client("open 08010203-0000-0000-0000-000000000000 -- invoke - 1 mem-in:@" + file + " value-out -- close -");
  ASSERT_EQ(rc, 0) << written;
  pid_t ta = serving_tee::process(run_, "ta_ns/08010203000000000000000000000000");
  ASSERT_GT(ta, 1);

  std::string log = run_ + "/tee/launch.out";
  size_t mark = read_file(log).size();
  qv_testing::Stopped stopped(ta);
  ASSERT_TRUE(stopped.ok());
  std::vector<std::string> reads(kQueued);
  std::vector<std::thread> readers;
  for (size_t i = 0; i < reads.size(); ++i)
    readers.emplace_back([&, i] {
      reads[i] = readers_of[i]->call(with_param(request(1, 2, sessions[i]), 10, uint32_t(value.size())));
    });
  int test_cycles = 0;
  std::string test_failure;
  std::thread test_ta([&] {
    while (test_cycles < kTestSessions && test_failure.empty()) {
      auto [trc, test] = client(std::string("open ") + kTestZta + " -- close -");
      if (trc != 0) test_failure = test;
      else ++test_cycles;
    }
  });
  // The gate's line on the TA's busy answers is the sign the reads are
  // queued; the stall is measured from there.
  bool busy = serving_tee::log_shows(log, "answered busy", mark);
  size_t before = read_file(log).size(), after = before;
  double seconds = 0;
  if (busy) {
    auto begun = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kStall);
    after = read_file(log).size();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  }
  std::string during = read_file(log).substr(mark, after - mark);
  stopped.resume();
  test_ta.join();
  for (auto &r : readers) r.join();

  ASSERT_TRUE(busy) << "no busy answer for the stopped TA:\n" << read_file(log).substr(mark);
  EXPECT_LT(after - before, kLogBound) << "over a stall of " << seconds << " s:\n" << during.substr(0, 4000);
  // One line for the TA's stall; at most one more if every worker was held.
  EXPECT_LE(occurrences(during, "answered busy"), 2u) << during.substr(0, 4000);
  EXPECT_TRUE(test_failure.empty()) << test_failure << "the TEE's log since the stop:\n"
                                    << read_file(log).substr(mark).substr(0, 16000);
  EXPECT_EQ(test_cycles, kTestSessions);
  for (std::string const &read : reads) {
    ASSERT_GE(read.size(), kAnswerHeader) << "a read was not answered";
    EXPECT_EQ(get32(read, 0), 0u);
    EXPECT_EQ(get32(read, 4), 0u) << std::hex << get32(read, 4);
    EXPECT_EQ(read.substr(kAnswerHeader), value);
  }
}

// The storage server stopped for a stall of 20 s in a TEE whose loader
// bounds a client call to 3 s: the test TA, which uses no storage, is
// opened, invoked and closed throughout; each open of the demo TA, whose
// start needs its partition, fails at the bound with the loader's answer
// for a TA it could not start (0xFFFF0008, origin 3) instead of waiting on
// storage. Once storage runs again both TAs serve and the demo file holds
// the value last written with success.
class TeeShortCallBound : public TeeSecureFile {
 protected:
  static void SetUpTestSuite() { boot("QV_TEE_CALL_TIMEOUT_MS=3000"); }
};

TEST_F(TeeShortCallBound, AStoppedStorageServerFailsDemoOpensAndHoldsNoTestTaCall) {
  constexpr auto kStall = std::chrono::seconds(20);
  std::string const kept = "the value last written with success";
  std::string older = run_ + "/older.bin", acknowledged = run_ + "/acknowledged.bin";
  std::ofstream(older, std::ios::binary) << "an older value";
  std::ofstream(acknowledged, std::ios::binary) << kept;
  auto [rc, written] = client("open 08010203-0000-0000-0000-000000000000 -- invoke - 1 mem-in:@" + older +
                              " value-out -- invoke - 1 mem-in:@" + acknowledged + " value-out -- close -");
  ASSERT_EQ(rc, 0) << written;
  std::string echo = run_ + "/echo.bin";
  std::ofstream(echo, std::ios::binary) << "abcdef";
  // Open, echo, close of the test TA; empty when each was carried out.
  auto test_cycle = [&]() -> std::string {
    auto [trc, test] = client(std::string("open ") + kTestZta + " -- invoke - 1 mem-in:@" + echo +
                              " mem-out:6 value-out -- close -");
    if (trc != 0 || test.find("param 1 memory 6 bytes " + hex("fedcba")) == std::string::npos) return test;
    return "";
  };

  pid_t sst = serving_tee::process(run_, "/qVsst");
  ASSERT_GT(sst, 1);
  std::string log = run_ + "/tee/launch.out";
  size_t mark = read_file(log).size();
  qv_testing::Stopped stopped(sst);
  ASSERT_TRUE(stopped.ok());
  auto stopped_at = std::chrono::steady_clock::now();
  {
    auto until = stopped_at + kStall;
    int test_cycles = 0, demo_refused = 0;
    std::string test_failure, demo_failure;
    std::thread test_ta([&] {
      while (test_failure.empty() && std::chrono::steady_clock::now() < until) {
        test_failure = test_cycle();
        if (test_failure.empty()) ++test_cycles;
      }
    });
    // Each call's wait is bounded at 60 s by the client's timeout: a demo
    // open that waited on storage would fail here instead of hanging.
    // A session an open made ends with its run.
    while (demo_failure.empty() && std::chrono::steady_clock::now() < until) {
      auto [orc, dopen] = client("open 08010203-0000-0000-0000-000000000000");
      if (orc == 1 && dopen == "ret 0xffff0008 origin 3 session 0x0\n") ++demo_refused;
      else demo_failure = dopen.empty() ? "no answer (" + std::to_string(orc) + ")" : dopen;
    }
    test_ta.join();
    // Storage runs again only once every call of the stall was answered.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped_at).count();
    SCOPED_TRACE("a stall of " + std::to_string(seconds) + " s");
    EXPECT_TRUE(test_failure.empty()) << test_failure;
    EXPECT_GT(test_cycles, 0);
    EXPECT_TRUE(demo_failure.empty()) << demo_failure;
    EXPECT_GT(demo_refused, 0);
    EXPECT_NE(read_file(log).find("the storage server gave no partition", mark), std::string::npos)
        << read_file(log).substr(mark, 4000);
  }
  stopped.resume();

  auto [arc, after] = client("open 08010203-0000-0000-0000-000000000000 -- invoke - 2 mem-out:" +
                             std::to_string(kept.size()) + " -- close -");
  EXPECT_EQ(arc, 0) << after;
  EXPECT_NE(after.find("param 0 memory " + std::to_string(kept.size()) + " bytes " + hex(kept) + "\n"),
            std::string::npos)
      << after;
  EXPECT_EQ(test_cycle(), "");
}

// The loader killed with SIGKILL while a client holds a session of a real
// TA: the TA's task ends with it, and the gate answers the next calls dead
// (0xFFFF3024, origin 3) at once instead of hanging.
class TeeLoaderKilled : public TeeStep {};

TEST_F(TeeLoaderKilled, EveryLaterCallIsAnsweredDeadAtOnce) {
  // The client keeps its session while the loader is killed.
  Raw_client holder(socket_);
  uint32_t session = holder.open(kTestTa);
  ASSERT_NE(session, 0u);
  pid_t pid = loader();
  ASSERT_GT(pid, 1);
  // The TA of the open session runs as a task the loader started.
  std::vector<int> tas;
  for (pid_t ta : children_of(pid)) {
    int fd = int(syscall(SYS_pidfd_open, ta, 0));
    if (fd >= 0) tas.push_back(fd);
  }
  ASSERT_FALSE(tas.empty()) << "no TA task under the loader";
  int ended = int(syscall(SYS_pidfd_open, pid, 0));
  ASSERT_GE(ended, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  pollfd p{ended, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 60000), 1) << "the loader did not end";
  close(ended);
  // Its TAs end with it: each one's pidfd becomes readable (a generous
  // bound; the end comes with the loader's).
  for (int fd : tas) {
    pollfd t{fd, POLLIN, 0};
    int r = poll(&t, 1, 20000);
    if (r != 1) syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
    EXPECT_EQ(r, 1) << "a TA outlived its loader";
    close(fd);
  }
  // A second is what the normal world may wait; ten allow for a slow
  // machine.
  auto start = std::chrono::steady_clock::now();
  std::string invoke = holder.call(with_param(request(1, 1, session), 2, 0));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_GE(invoke.size(), kAnswerHeader) << "the invoke was not answered";
  EXPECT_EQ(get32(invoke, 0), 0u);
  EXPECT_EQ(get32(invoke, 4), kTargetDead) << std::hex << get32(invoke, 4);
  EXPECT_EQ(get32(invoke, 8), 3u);
  auto [orc, again] = client(std::string("open ") + kTestZta);
  EXPECT_EQ(orc, 1) << again;
  EXPECT_EQ(again, "ret 0xffff3024 origin 3 session 0x0\n");
  std::string log = read_file(run_ + "/tee/launch.out");
  size_t first = log.find("zta_loader is gone");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("zta_loader is gone", first + 1), std::string::npos) << "said once";
}

}  // namespace
