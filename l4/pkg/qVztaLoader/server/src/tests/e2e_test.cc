// The TEE as one system (armhf tree): the init phases boot the real gate
// and loader; the normal world's client (e2e_peer) sends open, invoke and
// close through the driver simulator, and the loader starts the real test
// TAs of the boot modules under the task runtime.
#include <fcntl.h>
#include <gtest/gtest.h>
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
  std::string run() {
    std::string results = dir_ + "/calls.txt";
    std::string config =
        zta_e2e::config(w_) + "task peer " ZTA_E2E_PEER " " + results + "\ncap peer nw_control ctl\n";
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
      calls_[name] = l.substr(name.size() + 1);
    }
    std::ifstream f(log_path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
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

}  // namespace
