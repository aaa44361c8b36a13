// The gate's start-up with the monitor and normal-world driver simulators,
// the key server and the init task's phases: the monitor calls in their
// order, the phases' announcements, and the failures that end it.
#include <gtest/gtest.h>
#include <l4/host/phys_mem.h>
#include <nw_gate_world.h>
#include <nw_test_run.h>
#include <smc_ids.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kPage = 0x31000000;
constexpr uint64_t kPageSize = 0x100000;

std::vector<uint32_t> calls_of(std::string const &record) {
  std::ifstream f(record);
  std::vector<uint32_t> out;
  for (std::string l; std::getline(f, l);) out.push_back(uint32_t(std::stoul(l, nullptr, 16)));
  return out;
}

class GateBoot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    int r = L4Re::Host::phys_mem_create();
    ASSERT_TRUE(r == 0 || r == -EEXIST);
    r = L4Re::Host::phys_mem_add(kPage, kPageSize, L4Re::Host::World::Normal);
    ASSERT_TRUE(r == 0 || r == -EEXIST);
  }
  void SetUp() override {
#ifdef GATE_TEST_EMULATOR
    nw_test::use_emulator(GATE_TEST_EMULATOR);
#endif
    char tmpl[] = "/tmp/qvgate_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(mkdir((dir_ + "/root").c_str(), 0755), 0);
    w_.gate = QVGATE;
    w_.seckey = QVSECKEY;
    w_.monitor = MONITOR_SIM;
    w_.driver = NW_DRIVER;
    w_.icu = ICU;
    w_.tz_sem = TZ_SEM;
    w_.memory_client = MEMORY_CLIENT;
    w_.root = dir_ + "/root";
    w_.page_pa = kPage;
    w_.page_size = kPageSize;
    w_.record = dir_ + "/monitor.record";
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string peer(std::string const &name, std::string const &mode) {
    return "task " + name + " " GATE_PEER " " + mode + "\ncap " + name + " nw_control ctl\n";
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

}  // namespace
