// The TEE as one system (armhf tree): the init phases boot the real gate
// and loader; the normal world's client (e2e_peer) sends open, invoke and
// close through the driver simulator, and the loader starts the real test
// TAs of the boot modules under the task runtime.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <l4/sys/boot_flags.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_world.h"

namespace {

char const kTestZta[] = "0102030405060708090a0b0c0d0e0f80";

size_t count(std::string const &text, std::string const &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zta_e2e::prepare(&dir_));
    w_ = zta_e2e::world(dir_);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  // Boots the TEE, runs the client and returns the tasks' output; the
  // client's lines go to calls_ by name.
  std::string run(std::string const &peer_args = "", char const *peer = ZTA_E2E_PEER) {
    std::string results = dir_ + "/calls.txt";
    calls_.clear();
    std::string config = zta_e2e::config(w_) + "task peer " + peer + " " + results + peer_args +
                         "\ncap peer nw_control ctl\n";
    std::string log_path = dir_ + "/tasks.log";
    fflush(stdout);
    int saved = dup(1);
    int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    dup2(fd, 1);
    close(fd);
    std::string err;
    status_ = nw_test::run_peer(config, zta_e2e::services(), &err);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(err, "");
    std::ifstream in(results);
    for (std::string l; std::getline(in, l);) {
      std::istringstream s(l);
      std::string name;
      s >> name;
      calls_[name] = l.size() > name.size() ? l.substr(name.size() + 1) : "";
    }
    std::ifstream f(log_path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  // Runs the liveness client with args, the loader's call bound set to
  // bound_ms; the tasks' output.
  std::string run_liveness(long bound_ms, std::string const &args) {
    std::string &loader = w_.phase0.front();
    loader.insert(loader.find("phase 0 zl"), "set zl QVZTA_CALL_TIMEOUT_MS=" + std::to_string(bound_ms) + "\n");
    return run(args, ZTA_E2E_LIVENESS_CLIENT);
  }
  // The world ran to its end and the client through all its checks.
  ::testing::AssertionResult finished(std::string const &log) {
    if (status_ != 0) return ::testing::AssertionFailure() << "status " << status_ << "\n" << log;
    if (calls_.count("done")) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << (calls_.count("failed") ? "failed check " + calls_["failed"] : "") << "\n"
                                         << log;
  }

  std::string dir_;
  nw_test::Gate_world w_;
  int status_ = -1;
  std::map<std::string, std::string> calls_;  // name -> "ret origin session ..."
};

TEST_F(EndToEnd, ANormalWorldClientOpensInvokesAndClosesARealTa) {
  std::string log = run();
  ASSERT_EQ(status_, 0) << log;
  auto const &c = calls_;
  auto session_ok = [](std::string const &l) { return l.rfind("0 4 ", 0) == 0 && l != "0 4 0"; };
  ASSERT_TRUE(c.count("open1")) << log;
  EXPECT_TRUE(session_ok(c.at("open1"))) << c.at("open1") << "\n" << log;
  // Reversed bytes come back, the output size is the TA's, the value out
  // holds the first eight bytes of the UUID the TA read from its record.
  std::string s1 = c.at("open1").substr(4);
  EXPECT_EQ(c.at("echo"), "0 4 " + s1 + " 6 rodnev" + "\xee\xee" + " 1020304 7080506");
  EXPECT_TRUE(session_ok(c.at("open2"))) << c.at("open2");
  // Close: ret 0 with the TEE as origin, whatever the close did.
  EXPECT_EQ(c.at("close1").substr(0, 4), "0 3 ");
  EXPECT_EQ(c.at("close2").substr(0, 4), "0 3 ");
  EXPECT_EQ(c.at("crash").substr(0, 11), "ffff3024 3 ");
  EXPECT_EQ(c.at("ignore").substr(0, 4), "0 4 ");
  EXPECT_EQ(c.at("mismatch"), "ffff0008 3 0");

  // Bridges: test_zta_client bridges to test_zta while a session holds it;
  // after that session is closed a new open finds the same instance, which
  // ends only when the bridge is closed too. Another TA's service gate
  // (operation 3 of "ta_manager") is refused to an ordinary TA (-1).
  EXPECT_TRUE(session_ok(c.at("client"))) << c.at("client");
  EXPECT_TRUE(session_ok(c.at("open5"))) << c.at("open5");
  std::istringstream bridge(c.at("bridge"));
  std::string ret, origin, session, id, gate, label;
  bridge >> ret >> origin >> session >> id >> gate >> label;
  EXPECT_EQ(ret + " " + origin, "0 4") << c.at("bridge");
  EXPECT_NE(id, "0") << "a bridge identifier";
  EXPECT_EQ(gate, "1") << "the target's control gate arrived";
  EXPECT_EQ(label, "0");
  EXPECT_EQ(c.at("close5").substr(0, 4), "0 3 ");
  EXPECT_TRUE(session_ok(c.at("open6"))) << c.at("open6");
  EXPECT_EQ(c.at("close6").substr(0, 4), "0 3 ");
  std::string client_session = c.at("client").substr(4);
  EXPECT_EQ(c.at("unbridge"), "0 4 " + client_session + " 0 0 0");
  EXPECT_EQ(c.at("unbridge2"), "0 4 " + client_session + " 0 0 fffffffe") << "closed already";
  EXPECT_EQ(c.at("tagate"), "0 4 " + client_session + " 0 0 ffffffff");
  EXPECT_EQ(c.at("close_client").substr(0, 4), "0 3 ");

  std::string quit = std::string("ZTA[") + kTestZta + "] quit, exit value 0xdead";
  // Four TAs ran for test_zta: the first two (the second open reused the
  // first) quit with 0xDEAD, the crashed one too (it still answers quit);
  // the next ignored quit and was killed after the wait; the bridged one
  // (open5, open6 and the bridge) quit when the bridge was closed.
  EXPECT_EQ(count(log, quit), 3u) << log;
  EXPECT_EQ(count(log, std::string("ZTA[") + kTestZta + "] not responses to QUIT cmd, kill it..."), 1u)
      << log;
  EXPECT_EQ(count(log, "TA UUID not match."), 1u) << log;
  // Each started TA's runtime takes its image from "ta_ns" once; the
  // refused image started nothing; test_zta_client started once.
  EXPECT_EQ(count(log, "ta_ns query: name "), 5u) << log;
  EXPECT_EQ(count(log, std::string("ta_ns query: name ") + kTestZta), 4u) << log;
}

// One real TA calls another: test_zta_ta2ta, opened from the normal world,
// opens sessions to test_zta through the loader's "ta_manager" bridges.
// A target whose task dies (only the loader sees it end) and one whose
// crash handler answers are both dead to the caller: 0xFFFF3024, origin 3.
TEST_F(EndToEnd, ATaCallsAnotherThroughTheLoadersBridges) {
  std::string log = run(" ta2ta");
  ASSERT_EQ(status_, 0) << log;
  auto const &c = calls_;
  ASSERT_TRUE(c.count("caller")) << log;
  ASSERT_EQ(c.at("caller").substr(0, 4), "0 4 ") << c.at("caller") << "\n" << log;
  std::string s = c.at("caller").substr(4);
  // "ret origin session": the caller's own command; then the call to the
  // target's result and origin.
  auto target = [&](char const *name) {
    std::string l = c.count(name) ? c.at(name) : "";
    std::string head = "0 4 " + s + " ";
    return l.rfind(head, 0) == 0 ? l.substr(head.size()) : "caller failed: " + l;
  };
  EXPECT_EQ(target("t_open"), "0 4 0 0") << log;
  EXPECT_EQ(target("t_echo"), "0 4 1020304 7080506 6 rodnev") << "bytes reversed, the target's UUID";
  EXPECT_EQ(target("t_die").substr(0, 11), "ffff3024 3 ") << log;
  EXPECT_EQ(target("t_after").substr(0, 11), "ffff3024 3 ") << "later calls too";
  EXPECT_EQ(target("t_close").find("caller failed"), std::string::npos) << c.at("t_close");
  EXPECT_EQ(target("t_open2"), "0 4 0 0") << "a fresh target started by the bridge";
  EXPECT_EQ(target("t_crash").substr(0, 11), "ffff3024 3 ") << log;
  EXPECT_EQ(c.at("close_caller").substr(0, 4), "0 3 ");
  // Both targets and the caller have ended; only the crashed target and the
  // caller quit when told to.
  EXPECT_EQ(count(log, std::string("ZTA[") + kTestZta + "] quit, exit value 0xdead"), 1u) << log;
  EXPECT_EQ(count(log, "ZTA[0102030405060708090a0b0c0d0e0f86] quit, exit value 0xdead"), 1u) << log;
  EXPECT_EQ(count(log, std::string("ta_ns query: name ") + kTestZta), 2u) << log;
}

// A TA that never returns from a command costs only its own sessions
// (the normal world's client library, the real gate, loader and driver
// simulator; the loader's call bound lowered to 5 s): the command is
// answered 0xFFFF3024, origin 3, after the bound while 20 rounds of
// another TA (test_zta_client) succeed; its close answers promptly and the next open starts
// the TA afresh; with four such commands on it, three clients of another
// TA are served before any of the four is answered, and a round trip
// works afterwards. A TA that calls the hung command gets an error at its
// own call's bound (three quarters of the loader's) and answers it, the
// hung TA is ended and the caller serves another client.
TEST_F(EndToEnd, AHungTaCostsOnlyItsOwnSessions) {
  std::string log = run_liveness(5000, "");
  ASSERT_TRUE(finished(log));
  auto ms = [&](char const *name) { return calls_.count(name) ? std::stol(calls_.at(name)) : -1; };
  EXPECT_EQ(ms("rounds"), 20);
  EXPECT_GE(ms("hang"), 4900);
  EXPECT_LT(ms("hang"), 50000) << "ten times the bound";
  EXPECT_LT(ms("hang_close"), 50000) << "about 5 s, ten times over";
  EXPECT_LT(ms("fifth"), 60000);
  EXPECT_GE(ms("callee_hang"), 3700) << "a TA calling a hung TA answers at its own call's bound";
  EXPECT_GE(count(log, std::string("ZTA[") + kTestZta + "] does not answer, end it..."), 3u) << log;
  EXPECT_EQ(count(log, "ZTA[0102030405060708090a0b0c0d0e0f86] does not answer"), 0u)
      << "the TA that called the hung one was not ended\n" << log;
}

// Two real TAs that call each other from two requests at once (the
// loader's call bound lowered to 5 s): test_zta_ta2ta and its peer are
// each in a command from the normal world when each opens a session to
// the other. Both requests are answered (the client waits ten times the
// bound): by the TA itself, or with an error from the TEE. At most one of
// the two TAs is ended, and a TA that was not ended serves a third
// client's fresh session with the task it had (its image was taken once).
TEST_F(EndToEnd, TwoTasCallingEachOtherFromTwoRequestsCostAtMostOneTa) {
  std::string log = run_liveness(5000, " cycle");
  ASSERT_TRUE(finished(log));
  char const *uuids[] = {"0102030405060708090a0b0c0d0e0f86", "0102030405060708090a0b0c0d0e0f87"};
  size_t ended = 0;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(uuids[i]);
    std::string n = std::to_string(i + 1);
    std::istringstream meet(calls_["meet" + n]);
    std::string status, ret, origin;
    meet >> status >> ret >> origin;
    EXPECT_EQ(status, "0") << "carried out";
    EXPECT_TRUE((ret == "0" && origin == "4") || (ret != "0" && origin == "3")) << calls_["meet" + n];
    size_t was_ended = count(log, std::string("ZTA[") + uuids[i] + "] does not answer");
    EXPECT_LE(was_ended, 1u) << log;
    ended += was_ended;
    if (was_ended) continue;
    EXPECT_EQ(calls_["third" + n], "1") << log;
    EXPECT_EQ(count(log, std::string("ta_ns query: name ") + uuids[i]), 1u) << "not started afresh\n" << log;
  }
  EXPECT_LE(ended, 1u) << "at most one TA of the two is ended\n" << log;
}

// Two requests for two TAs sent at the same moment, one of which holds its
// TA (the call bound raised to a minute): the other is answered while the
// first still holds, in each of sixteen rounds; neither waits behind the
// other for a request handler of the loader.
TEST_F(EndToEnd, TwoRequestsSentTogetherWaitForNeitherOther) {
  std::string log = run_liveness(60000, " together");
  ASSERT_TRUE(finished(log));
  EXPECT_EQ(calls_["together"], "16") << log;
  EXPECT_EQ(count(log, "does not answer"), 0u) << log;
}

// A request of the loader that waits on a TA behind a bridged caller's
// command is not charged that wait (the call bound 20 s, the close bound
// as built): while test_zta_ta2ta's forwarded hold keeps test_zta 5 s,
// another client's close of its own session, posted straight into the
// gate's queue, and a third client's invoke both reach test_zta. No TA is
// ended: the forwarded command succeeds, the close and the invoke are
// carried out, and the third session and the caller go on with the same
// test_zta task.
TEST_F(EndToEnd, RequestsQueuedBehindABridgedCommandEndNoTa) {
  std::string log = run_liveness(20000, " queued");
  ASSERT_TRUE(finished(log));
  EXPECT_EQ(count(log, "does not answer"), 0u) << log;
  EXPECT_EQ(calls_["forward"], "0 4 0 4") << "the forwarded hold and test_zta's answer to it\n" << log;
  EXPECT_EQ(calls_["close"], "0 3 1") << log;
  EXPECT_EQ(calls_["third"], "1") << log;
  EXPECT_EQ(calls_["after"], "1") << log;
  EXPECT_EQ(count(log, std::string("ta_ns query: name ") + kTestZta), 1u) << "not started afresh\n" << log;
}

}  // namespace

namespace {

// The verifier path: a TA signed by ta_sign with the build's test key of a
// per-TA certificate slot, installed in the normal world's data partition,
// opened from the driver simulator; the loader has the security manager
// find, verify and hand over the image. Each row boots the TEE afresh over
// the same RPMB device, with the anti-rollback counter check on.
class VerifiedTa : public EndToEnd {
 protected:
  static constexpr char kUuid[] = "08010203000000000000000000000000";

  void SetUp() override {
    EndToEnd::SetUp();
    setenv("QV_RPMB_DIR", (dir_ + "/rpmb").c_str(), 1);
    zta_e2e::add_security_manager(w_, "0xc0");
  }

  std::string shell(std::string const &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Signs the image with ta_sign (protocol 2) with the test key of the
  // UUID's certificate slot and installs it under the TA's folder; an
  // empty result when signing failed.
  std::string install(std::string const &elf, int counter, std::string const &uuid = kUuid) {
    std::string folder = dir_ + "/root/data/vendor/vsk/ta/" + uuid;
    std::string target = folder + "/" + uuid + ".ta";
    std::string cmd = "mkdir -p '" + folder + "' && '" QV_TA_SIGN "' --key '" QV_TA_KEY_DIR "/" + uuid +
                      ".key' --cert '" ZTA_E2E_ROM_DIR "/" + uuid + ".cert' --uuid " + uuid +
                      " --name zta_verified --counter " + std::to_string(counter) + " --protocol 2 '" + elf +
                      "' '" + target + "' >/dev/null && echo ok";
    return shell(cmd) == "ok" ? target : "";
  }

  // The words of a call's line after its session: "ret origin session a b ...".
  std::vector<std::string> words(char const *name) {
    std::istringstream s(calls_.count(name) ? calls_.at(name) : "");
    std::vector<std::string> w;
    for (std::string x; s >> x;) w.push_back(x);
    return w;
  }

  // Boots as a device boots: the boot loader reports an RPMB device never
  // keyed as such (the monitor's RPMB-mode answer), so the security manager
  // keys it at its first open; a keyed one it reports as keyed.
  std::string run(std::string const &peer_args, char const *peer = ZTA_E2E_PEER) {
    std::ifstream state(dir_ + "/rpmb/rpmb.state", std::ios::binary);
    std::string const s((std::istreambuf_iterator<char>(state)), std::istreambuf_iterator<char>());
    w_.monitor_args = s.size() >= 8 && s[7] != 0 ? "" : "rpmb-key=none";
    return EndToEnd::run(peer_args, peer);
  }
  std::string run_verified() { return run(std::string(" verified ") + kUuid); }
};

constexpr char VerifiedTa::kUuid[];

TEST_F(VerifiedTa, ASignedTaInstalledInTheDataPartitionRuns) {
  ASSERT_NE(install(QV_VERIFIED_TA, 3), "");
  std::string log = run_verified();
  ASSERT_EQ(status_, 0) << log;
  ASSERT_TRUE(calls_.count("vopen")) << log;
  EXPECT_EQ(calls_["vopen"].substr(0, 4), "0 4 ") << log;
  // The TA read its own record: the first eight bytes of its UUID.
  EXPECT_EQ(calls_["vecho"].substr(calls_["vecho"].size() - 10), " 8010203 0") << calls_["vecho"];
  EXPECT_EQ(calls_["vclose"].substr(0, 4), "0 3 ");
  EXPECT_EQ(count(log, "Load ta passed!"), 1u) << log;
  EXPECT_EQ(count(log, "Update counter value from (0) to (3)"), 1u) << log;
  EXPECT_EQ(count(log, std::string("ZTA[") + kUuid + "] quit, exit value 0xdead"), 1u) << log;

  // Next boot: the same image passes without an update; an older one is
  // refused and the stored counter stays.
  log = run_verified();
  EXPECT_EQ(calls_["vopen"].substr(0, 4), "0 4 ") << log;
  EXPECT_EQ(count(log, "Update counter value"), 0u) << log;
  ASSERT_NE(install(QV_VERIFIED_TA, 2), "");
  log = run_verified();
  EXPECT_EQ(calls_["vopen"], "ffff0008 3 0") << log;
  EXPECT_EQ(count(log, "ta load failed err:16"), 1u) << log;
  EXPECT_EQ(count(log, "VERIFY COUNTER Failed: image(2) < storage(3)"), 1u) << log;
}

// Opens that fail, at the product run's log threshold (boot flags 0x8): a
// TA installed nowhere, which the security manager reports missing, and a
// built-in image whose record names another UUID. Each logs one line, none
// blank, however many layers it failed through.
TEST_F(VerifiedTa, AFailedOpenLogsOneLineAtTheRunsThreshold) {
  // Every task takes the word from its starter, the loader from its line.
  l4_uint32_t const kRunFlags = 0x8;
  std::string &loader = w_.phase0.front();
  std::string const every = "set zl L4RE_BOOT_FLAGS=0\n";
  ASSERT_NE(loader.find(every), std::string::npos);
  loader.replace(loader.find(every), every.size(), "set zl L4RE_BOOT_FLAGS=" + std::to_string(kRunFlags) + "\n");
  l4_uint32_t const was = tee_boot_flags_read();
  l4host_set_boot_flags(kRunFlags);
  char const *const uuids[] = {kUuid, "0102030405060708090a0b0c0d0e0f83", "11223344556677889900aabbccddeeff",
                               kUuid};
  std::string args = " failing";
  for (char const *u : uuids) args += std::string(" ") + u;
  std::string log = run(args);
  l4host_set_boot_flags(was);
  ASSERT_EQ(status_, 0) << log;

  // The log's lines from each open's marker to the next.
  std::vector<std::vector<std::string>> per_open;
  bool done = false;
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("e2e_peer: open ", 0) == 0) {
      per_open.emplace_back();
    } else if (l == "e2e_peer: opens done") {
      done = true;
      break;
    } else if (!per_open.empty()) {
      per_open.back().push_back(l);
    }
  }
  ASSERT_TRUE(done) << log;
  ASSERT_EQ(per_open.size(), sizeof uuids / sizeof *uuids) << log;
  for (size_t i = 0; i < per_open.size(); ++i) {
    EXPECT_EQ(calls_["fail" + std::to_string(i)], "ffff0008 3 0") << uuids[i] << "\n" << log;
    EXPECT_EQ(per_open[i].size(), 1u) << "open of " << uuids[i] << " logged:\n" << log;
    for (auto const &l : per_open[i]) EXPECT_NE(l, "") << "a blank line after opening " << uuids[i] << "\n" << log;
  }
}

// Correctly signed images the loader would not start for the UUID asked
// for (a record that names another UUID, a program for another machine):
// the security manager refuses them before it reads or raises the counter,
// so the TA's own image with a lower counter still passes afterwards.
// A signed TA that tries to reach outside its own task (test_zta_hostile,
// under the certificate slot's UUID), called from the normal world and from
// another TA: the loader and the callers keep their
// bytes, test_zta keeps serving its session, the lender's memory stays the
// lender's, and a normal round trip works afterwards.
TEST_F(VerifiedTa, AHostileTaHarmsNothingButItself) {
  ASSERT_NE(install(QV_HOSTILE_TA, 1), "");
  std::string log = run(std::string(" hostile ") + kUuid);
  ASSERT_EQ(status_, 0) << log;
  auto w = [&](char const *name) { return words(name); };
  using V = std::vector<std::string>;
  auto head = [&](char const *name, size_t n) {
    V x = w(name);
    x.resize(n);
    return x;
  };
  ASSERT_EQ(head("h_open", 2), (V{"0", "4"})) << log;
  // A value the TA retyped as an output reference: its a (0x10) was never
  // an address written to; the value holds the TA's words.
  EXPECT_EQ(w("h_value"), (V{"0", "4", w("h_open")[2], "28", "10", "32001000", "8"})) << log;
  EXPECT_EQ(w("h_memref"), (V{"ffff0010", "3", w("h_open")[2], "32002000", "10"})) << "the caller's size stays";
  EXPECT_EQ(w("h_stop")[5], "1010101") << "release, quit, invoke and close refused";
  EXPECT_EQ(w("h_stop")[6], "1");
  std::string victim = w("h_victim")[2];
  EXPECT_EQ(calls_["h_victim_echo"], "0 4 " + victim + " 6 rodnev\xee\xee 1020304 7080506");
  EXPECT_EQ(calls_["h_victim_echo2"], "0 4 " + victim + " 6 rodnev\xee\xee 1020304 7080506");
  EXPECT_EQ(head("h_seize", 2), (V{"0", "4"})) << log;
  EXPECT_EQ(calls_["h_victim_echo3"], "0 4 " + victim + " 6 rodnev\xee\xee 1020304 7080506")
      << "the victim was not served while the hostile TA kept every lock it could\n" << log;
  EXPECT_EQ(head("h_victim2", 2), (V{"0", "4"}));
  // The lender's own map flips its bytes; the hostile TA's, in its name,
  // is refused and flips nothing back.
  EXPECT_EQ(head("h_lend", 9), (V{"0", "4", w("h_lender")[2], "0", "0", "0", "0", "0", "0"})) << log;
  EXPECT_EQ(w("h_lent")[5], "100");
  EXPECT_EQ(w("h_driver"), (V{"0", "4", w("h_open")[2], "32001000", "24", "ffff0000", "ffffffff"})) << log;
  EXPECT_EQ(w("h_lent_after")[5], "100");
  // From another TA, whose canaries and references stay.
  std::string t = w("h_caller")[2];
  EXPECT_EQ(w("h_t_open"), (V{"0", "4", t, "32001000", "10", "0", "0", "0", "4"})) << log;
  EXPECT_EQ(w("h_t_value"), (V{"0", "4", t, "0", "0", "0", "0", "0", "4", "1", "1"})) << log;
  EXPECT_EQ(w("h_t_memref"), (V{"0", "4", t, "0", "1", "0", "0", "ffff0010", "3", "1", "1"}));
  EXPECT_EQ(head("h_t_stop", 10), (V{"0", "4", t, "0", "3", "32001000", "10", "0", "4", "1010101"}));
  EXPECT_EQ(w("h_t_driver"), (V{"0", "4", t, "0", "4", "32001000", "24", "0", "4", "ffff0000", "ffffffff"}));
  EXPECT_EQ(calls_["h_final_echo"].substr(0, 4), "0 4 ") << log;
  EXPECT_EQ(calls_["h_final_close"].substr(0, 4), "0 3 ");
  EXPECT_EQ(count(log, "Load ta passed!"), 1u) << "the hostile TA ran signed and verified\n" << log;
}

// test_zta_hostile, signed and installed, bridged to test_zta: while the
// normal world's command holds test_zta with a secret input, the hostile
// TA reads everything test_zta's gate let it map and writes its own bytes
// over it: none of the secret, and the output and failing result arrive as
// test_zta made them.
TEST_F(VerifiedTa, AHostileTaBridgedToAVictimNeitherSeesNorChangesItsParameters) {
  ASSERT_NE(install(QV_HOSTILE_TA, 1), "");
  std::string log = run(std::string(" watch ") + kUuid, ZTA_E2E_LIVENESS_CLIENT);
  ASSERT_EQ(status_, 0) << log;
  ASSERT_TRUE(calls_.count("done")) << (calls_.count("failed") ? "failed check " + calls_["failed"] : "") << "\n"
                                    << log;
  using V = std::vector<std::string>;
  EXPECT_EQ(words("mapped")[1], "1") << "the victim's gate handed out a buffer";
  for (char const *seen : {"seen1", "seen2"})
    EXPECT_EQ(words(seen), (V{"0", words("mapped")[0]})) << seen << ": no secret bytes in all of the mapping";
  EXPECT_EQ(words("held1"), (V{"ffff000a", "4", "0"})) << "the failing command stays failing (no output)";
  EXPECT_EQ(words("held2"), (V{"0", "4", "1"})) << "the victim's output as it made it";
  EXPECT_EQ(calls_["after"], "1");
  EXPECT_EQ(count(log, "Load ta passed!"), 1u) << log;
}

TEST_F(VerifiedTa, ImagesTheLoaderWouldRefuseRaiseNoCounter) {
  struct Row {
    char const *what, *elf, *err, *log;
  };
  Row const rows[] = {
      {"the record names another UUID", QV_VERIFIED_OTHER_TA, "err:14", "TA UUID not match."},
      {"an x86-64 program", "/bin/true", "err:13", "not an ELF binary"},
  };
  for (Row const &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_NE(install(r.elf, 5), "");
    std::string log = run_verified();
    EXPECT_EQ(status_, 0) << log;
    EXPECT_EQ(calls_["vopen"], "ffff0008 3 0") << log;
    EXPECT_EQ(count(log, std::string("ta load failed ") + r.err), 1u) << log;
    EXPECT_EQ(count(log, r.log), 1u) << log;
    EXPECT_EQ(count(log, "Load ta passed!"), 0u) << log;
    EXPECT_EQ(count(log, "Update counter value"), 0u) << log;
    EXPECT_EQ(count(log, std::string("ZTA[") + kUuid + "]"), 0u) << "no TA process\n" << log;
  }
  // The stored counter is still none: the TA's image with counter 3 runs
  // and raises it from 0.
  ASSERT_NE(install(QV_VERIFIED_TA, 3), "");
  std::string log = run_verified();
  EXPECT_EQ(calls_["vopen"].substr(0, 4), "0 4 ") << log;
  EXPECT_EQ(count(log, "Update counter value from (0) to (3)"), 1u) << log;
}

TEST_F(VerifiedTa, RefusedImagesStartNothing) {
  struct Row {
    char const *what;
    bool installed, flip_signature_bit;
    char const *err;
  };
  Row const rows[] = {
      {"a signature bit flipped", true, true, "err:15"},
      {"no file", false, false, "err:12"},
  };
  for (Row const &r : rows) {
    SCOPED_TRACE(r.what);
    std::string f;
    if (r.installed) {
      f = install(QV_VERIFIED_TA, 3);
      ASSERT_NE(f, "");
    }
    if (r.flip_signature_bit) {
      std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
      io.seekg(-1, std::ios::end);
      char last = 0;
      io.get(last);
      io.seekp(-1, std::ios::end);
      io.put(char(last ^ 1));
      ASSERT_TRUE(io.good());
    }
    std::string log = run_verified();
    EXPECT_EQ(status_, 0) << log;
    EXPECT_EQ(calls_["vopen"], "ffff0008 3 0") << log;
    EXPECT_EQ(count(log, std::string("ta load failed ") + r.err), 1u) << log;
    EXPECT_EQ(count(log, std::string("ZTA[") + kUuid + "]"), 0u) << "no TA process\n" << log;
    if (r.installed) ASSERT_EQ(system(("rm -f '" + f + "'").c_str()), 0);
  }
}

}  // namespace
