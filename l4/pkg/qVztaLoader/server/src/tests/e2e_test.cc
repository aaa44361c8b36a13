// The TEE as one system (armhf tree): the init phases boot the real gate
// and loader; the normal world's client (e2e_peer) sends open, invoke and
// close through the driver simulator, and the loader starts the real test
// TAs of the boot modules under the task runtime.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <l4/host/phys_mem.h>
#include <nw_gate_world.h>
#include <nw_test_run.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kPage = 0x31000000;
constexpr uint64_t kPageSize = 0x100000;
char const kTestZta[] = "0102030405060708090a0b0c0d0e0f80";

size_t count(std::string const &text, std::string const &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    int r = L4Re::Host::phys_mem_create();
    ASSERT_TRUE(r == 0 || r == -EEXIST);
    r = L4Re::Host::phys_mem_add(kPage, kPageSize, L4Re::Host::World::Normal);
    ASSERT_TRUE(r == 0 || r == -EEXIST);
    nw_test::use_emulator(ZTA_E2E_EMULATOR);
    // The task runtime names its interpreter "rom/libld-l4.so", which the
    // emulator opens from the working folder.
    ASSERT_EQ(chdir(ZTA_E2E_ROM_DIR "/.."), 0);
    char tmpl[] = "/tmp/zta_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(mkdir((dir_ + "/root").c_str(), 0755), 0);
    w_.gate = ZTA_E2E_GATE;
    w_.seckey = ZTA_E2E_SECKEY;
    w_.monitor = ZTA_E2E_MONITOR;
    w_.driver = ZTA_E2E_DRIVER;
    w_.icu = ZTA_E2E_ICU;
    w_.tz_sem = ZTA_E2E_SEM;
    w_.memory_client = ZTA_E2E_MEMORY_CLIENT;
    w_.root = dir_ + "/root";
    w_.page_pa = kPage;
    w_.page_size = kPageSize;
    w_.record = dir_ + "/monitor.record";
    w_.with_loader = true;
    // The loader in phase 0, as the init configuration starts it.
    w_.phase0 = {"task zl " ZTA_E2E_LOADER
                 "\ncap zl TZ_msg msg\ncap zl tee_server_s loader server\ncap zl memory_client_ns mcns\n"
                 "cap zl rom rom\ncap zl TZ_sem sem\nset zl L4RE_BOOT_FLAGS=0\nphase 0 zl"};
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  // Boots the TEE, runs the client and returns the tasks' output; the
  // client's lines go to calls_ by name.
  std::string run() {
    std::string results = dir_ + "/calls.txt";
    std::string config = "gate rom\ntask romd " ZTA_E2E_ROM_SERVER " " ZTA_E2E_ROM_DIR
                         "\ncap romd rom rom server\n" +
                         w_.config() + "task peer " ZTA_E2E_PEER " " + results + "\ncap peer nw_control ctl\n";
    std::string log_path = dir_ + "/tasks.log";
    fflush(stdout);
    int saved = dup(1);
    int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    dup2(fd, 1);
    close(fd);
    std::string err;
    std::vector<std::string> services = nw_test::Gate_world::services();
    services.push_back("romd");
    services.push_back("zl");
    status_ = nw_test::run_peer(config, services, &err);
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

  std::string quit = std::string("ZTA[") + kTestZta + "] quit, exit value 0xdead";
  // Three TAs ran for test_zta: the first two (the second open reused the
  // first) quit with 0xDEAD, the crashed one too (it still answers quit);
  // the last ignored quit and was killed after the wait.
  EXPECT_EQ(count(log, quit), 2u) << log;
  EXPECT_EQ(count(log, std::string("ZTA[") + kTestZta + "] not responses to QUIT cmd, kill it..."), 1u)
      << log;
  EXPECT_EQ(count(log, "TA UUID not match."), 1u) << log;
  // Each started TA's runtime takes its image from "ta_ns" once; the
  // refused image started nothing.
  EXPECT_EQ(count(log, "ta_ns query: name "), 3u) << log;
  EXPECT_EQ(count(log, std::string("ta_ns query: name ") + kTestZta), 3u) << log;
}

}  // namespace
