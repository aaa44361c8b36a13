// Key status 1 ("not programmed") only when the boot loader agrees: a task
// asks the monitor simulator of the run, once with its boot loader having
// found no key and once without.
#include <gtest/gtest.h>
#include <l4/host/phys_mem.h>
#include <nw_test_run.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

class RpmbKeyStatus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const int r = L4Re::Host::phys_mem_create();
    ASSERT_TRUE(r == 0 || r == -EEXIST);
  }
  void SetUp() override {
    char tmpl[] = "/tmp/rpmb_status_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("QV_RPMB_DIR", (dir_ + "/rpmb").c_str(), 1);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // The peer's line for a run whose monitor gets the given arguments ("-":
  // no monitor in the run); mode "open" reports rpmb_open's answer.
  std::string statuses(const std::string &monitor_args, const std::string &mode = "") {
#ifdef RPMB_TEST_EMULATOR
    nw_test::use_emulator(RPMB_TEST_EMULATOR);
#endif
    const std::string out = dir_ + "/peer.out";
    std::string cfg;
    if (monitor_args != "-")
      cfg = "gate smc\nmonitor smc\ntask mon " MONITOR_SIM " " + dir_ + "/monitor.record" + monitor_args +
            "\ncap mon secure_monitor smc server\n";
    cfg += "task peer " KEY_STATUS_PEER " " + out + (mode.empty() ? "" : " " + mode) + "\n";
    std::string err;
    EXPECT_EQ(nw_test::run_peer(cfg, monitor_args != "-" ? std::vector<std::string>{"mon"} : std::vector<std::string>{},
                                &err),
              0);
    EXPECT_EQ(err, "");
    std::ifstream f(out);
    std::string line;
    std::getline(f, line);
    return line;
  }

  std::string dir_;
};

TEST_F(RpmbKeyStatus, NotProgrammedOnlyWhenTheBootLoaderAgrees) {
  EXPECT_EQ(statuses(" rpmb-key=none"), "0 1 2 3");
  EXPECT_EQ(statuses(""), "0 3 2 3");
  // The monitor's record shows the RPMB-mode call was asked (by status 1).
  std::ifstream record(dir_ + "/monitor.record");
  std::string all((std::istreambuf_iterator<char>(record)), {});
  EXPECT_NE(all.find("b200000f"), std::string::npos) << all;
}

// A device that answers "no key" is given the key only when the boot loader
// found it so too, as the monitor of the run tells: with a monitor that says
// the key is programmed, or with none, the open fails with -ENOKEY and the
// device stays unkeyed; with the boot loader's agreement it is keyed.
TEST_F(RpmbKeyStatus, ABlankDeviceIsKeyedOnlyWhenTheBootLoaderAgrees) {
  const std::string state = dir_ + "/rpmb/rpmb.state";
  const auto keyed = [&] {
    std::ifstream f(state, std::ios::binary);
    const std::string s((std::istreambuf_iterator<char>(f)), {});
    return s.size() == 44 && s.compare(0, 4, "RPMS") == 0 && s[7] == 1;
  };
  EXPECT_EQ(statuses("", "open"), std::to_string(-ENOKEY)) << "the boot loader found a key";
  EXPECT_FALSE(keyed());
  EXPECT_EQ(statuses("-", "open"), std::to_string(-ENOKEY)) << "no monitor to ask";
  EXPECT_FALSE(keyed());
  EXPECT_EQ(statuses(" rpmb-key=none", "open"), "0");
  EXPECT_TRUE(keyed());
  EXPECT_EQ(statuses("", "open"), "0") << "a keyed device opens whatever the boot loader says";
}

}  // namespace
