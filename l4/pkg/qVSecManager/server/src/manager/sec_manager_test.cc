// The install locations, the TA identities and the VSD service in a real
// task: a peer runs them against the normal-world stand-in over a temporary
// folder (and the monitor simulator for the RPMB key status); results come
// back line by line, image contents are compared with cmp.
#include <gtest/gtest.h>
#include <l4/host/phys_mem.h>
#include <nw_gate_world.h>
#include <nw_standin_world.h>
#include <nw_test_run.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "sec_test_ta_image.h"

namespace {

constexpr unsigned long long kPage = 0x30000000;
constexpr unsigned long long kPageSize = 0x100000;

constexpr char kKeymaster[] = "c09c9c5daa504b78b0e46eda61556c3a";
constexpr char kGatekeeper[] = "c1882f2d885e4e13a8c8e2622461b2fa";
constexpr char kQvagent[] = "0102030405060708090a0b0c0d0e0f10";
constexpr char kFp[] = "5a5b5c5d1e2f3a4b8c9d0e1f20314253";  // what the normal world names
constexpr char kOther[] = "aabbccdd00112233445566778899aabb";
constexpr char kNil[] = "00000000000000000000000000000000";

struct Step {
  std::string op;
  std::string want;
};

std::string shell(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class SecManager : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(nw_test::add_normal_world_memory(kPage, kPageSize));
  }
  void SetUp() override {
    char tmpl[] = "/tmp/sec_manager_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    root_ = dir_ + "/root";
    ASSERT_EQ(shell("mkdir -p '" + root_ + "/vendor/vsk/ta' '" + root_ + "/system/vsk/ta' '" + root_ +
                    "/data/vendor/vsk/ta' '" + root_ + "/dev' && touch '" + root_ + "/dev/tz_vfs' && echo ok"),
              "ok");
    setenv("QV_RPMB_DIR", (dir_ + "/rpmb").c_str(), 1);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // An image of n random bytes at path (inside the normal world's folder).
  std::string image(const std::string &path, unsigned n) {
    const std::string full = root_ + path;
    EXPECT_EQ(shell("mkdir -p \"$(dirname '" + full + "')\" && head -c " + std::to_string(n) +
                    " /dev/urandom > '" + full + "' && stat -c %s '" + full + "'"),
              std::to_string(n));
    return full;
  }

  // Runs the steps in one peer task; fp is the normal world's NW_FP_UUID
  // (empty: unset), monitor the monitor simulator's extra arguments (empty:
  // no monitor in the run).
  void expect_steps(const std::vector<Step> &steps, const std::string &fp = kFp,
                    const std::string &monitor = "") {
#ifdef SEC_MANAGER_TEST_EMULATOR
    nw_test::use_emulator(SEC_MANAGER_TEST_EMULATOR);
#endif
    nw_test::Standin_world w;
    w.normal_world = NORMAL_WORLD;
    w.tz_sem = TZ_SEM;
    w.memory_client = MEMORY_CLIENT;
    w.root = root_;
    w.page_pa = kPage;
    w.page_size = kPageSize;
    std::ofstream script(dir_ + "/peer.script");
    for (const Step &s : steps) script << s.op << "\n";
    script.close();
    std::string cfg;
    std::vector<std::string> services = nw_test::Standin_world::services();
    if (!monitor.empty()) {
      cfg += "gate smc\nmonitor smc\ntask mon " MONITOR_SIM " " + dir_ + "/monitor.record" +
             (monitor == "-" ? "" : " " + monitor) + "\ncap mon secure_monitor smc server\n";
      services.push_back("mon");
    }
    cfg += w.config();
    if (!fp.empty()) cfg += "set nw NW_FP_UUID=" + fp + "\n";
    cfg += "gate vsd\ntask peer " SEC_MANAGER_PEER " " + dir_ + "/peer.script " + dir_ + "/peer.out " +
           dir_ + "/peer.log\n" + nw_test::Standin_world::client_caps("peer") + "cap peer VSD vsd server\n";
    std::string err;
    EXPECT_EQ(nw_test::run_peer(cfg, services, &err), 0);
    EXPECT_EQ(err, "");
    std::ifstream out(dir_ + "/peer.out");
    std::vector<std::string> lines;
    for (std::string l; std::getline(out, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i)
      EXPECT_EQ(lines[i], steps[i].want) << "step " << i << ": " << steps[i].op;
    std::ifstream log(dir_ + "/peer.log");
    std::stringstream s;
    s << log.rdbuf();
    log_ = s.str();
  }

  bool same(const std::string &a, const std::string &b) {
    return shell("cmp '" + a + "' '" + b + "' && echo same") == "same";
  }

  std::string dir_, root_, log_;
};

// Vendor or system by the start argument; the system partition shadows the
// data partition; the data partition only in the folder named by the UUID;
// a file that opens but cannot be read is not installed.
TEST_F(SecManager, InstallLocations) {
  const std::string vendor = "11111111000000000000000000000001";
  const std::string system = "22222222000000000000000000000002";
  const std::string data = "33333333000000000000000000000003";
  const std::string both = "44444444000000000000000000000004";
  const std::string flat = "55555555000000000000000000000005";
  const std::string unreadable = "66666666000000000000000000000006";
  const std::string vendor_img = image("/vendor/vsk/ta/" + vendor + ".ta", 4099);
  const std::string system_img = image("/system/vsk/ta/" + system + ".ta", 777);
  const std::string data_img = image("/data/vendor/vsk/ta/" + data + "/" + data + ".ta", 100001);
  const std::string both_img = image("/vendor/vsk/ta/" + both + ".ta", 515);
  image("/data/vendor/vsk/ta/" + both + "/" + both + ".ta", 616);
  image("/data/vendor/vsk/ta/" + flat + ".ta", 300);
  ASSERT_EQ(mkdir((root_ + "/data/vendor/vsk/ta/" + unreadable).c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root_ + "/data/vendor/vsk/ta/" + unreadable + "/" + unreadable + ".ta").c_str(), 0755), 0);
  // A legacy name that climbs out of its folder finds a planted file there.
  image("/data/vendor/x/tee", 400);

  const std::string d = dir_ + "/dump.";
  expect_steps({
      {"location " + vendor, "2"},
      {"query " + vendor + " - 0 " + d + "vendor", "0 4099 verified 4099"},
      {"location " + system, "0"},
      {"query " + system + " - 0 " + d + "none", "12"},
      {"location " + data, "3"},
      {"query " + data + " - 0 " + d + "data", "0 100001 verified 100001"},
      {"location " + both, "2"},
      {"query " + both + " - 0 " + d + "both", "0 515 verified 515"},
      {"location " + flat, "0"},
      {"query " + flat + " - 0 " + d + "none", "12"},
      {"location " + unreadable, "3"},
      {"query " + unreadable + " - 0 " + d + "none", "12"},
      {"location " + std::string(kNil), "0"},
      {"query - teeapp 0 " + d + "none", "12"},
      {"query - tee/../x 0 " + d + "none", "12"},
      {"query - ../x 0 " + d + "none", "12"},
      // Verification's code is the query's result; the content stays with
      // the caller.
      {"query " + vendor + " - 15 " + d + "refused", "15 4099 verified 4099"},
      {"startarg 6", "set"},
      {"location " + vendor, "0"},
      {"query " + vendor + " - 0 " + d + "none", "12"},
      {"location " + system, "2"},
      {"query " + system + " - 0 " + d + "system", "0 777 verified 777"},
      {"location " + data, "3"},
  });
  EXPECT_TRUE(same(d + "vendor", vendor_img));
  EXPECT_TRUE(same(d + "system", system_img));
  EXPECT_TRUE(same(d + "data", data_img));
  EXPECT_TRUE(same(d + "both", both_img));
  EXPECT_FALSE(std::ifstream(d + "none").good());
  EXPECT_NE(log_.find("TA is not installed"), std::string::npos);
  EXPECT_NE(log_.find("Can not find TA content"), std::string::npos);
  EXPECT_NE(log_.find("ta is installed in path '/data/vendor/vsk/ta/" + data + "/" + data + ".ta'"),
            std::string::npos);
  EXPECT_EQ(log_.find("/data/vendor/x/tee"), std::string::npos) << "no path is built from such a name";
}

// The identity tables, and the fingerprint UUID the normal world names:
// an exemption only while the boot loader agrees that no key is programmed.
TEST_F(SecManager, KeyStatusAndIdentities) {
  const std::vector<Step> common = {
      {"keymaster " + std::string(kKeymaster), "1"},
      {"keymaster " + std::string(kGatekeeper), "0"},
      {"keymaster " + std::string(kNil), "0"},
      {"fp " + std::string(kFp), "1"},
      {"fp " + std::string(kOther), "0"},
  };
  struct Row {
    const char *what;
    std::string monitor;
    std::string status;  // keystatus N, or rpmbfail N
    const char *keymaster, *gatekeeper, *qvagent, *fp, *other, *nil;
  };
  const Row rows[] = {
      {"not programmed, boot loader agrees", "rpmb-key=none", "keystatus 1", "1", "1", "1", "1", "0", "0"},
      {"not programmed, boot loader disagrees", "-", "keystatus 1", "1", "1", "1", "0", "0", "0"},
      {"not programmed, no monitor", "", "keystatus 1", "1", "1", "1", "0", "0", "0"},
      {"programmed", "rpmb-key=none", "keystatus 0", "1", "1", "1", "0", "0", "0"},
      {"key mismatch", "rpmb-key=none", "keystatus 2", "1", "1", "1", "0", "0", "0"},
      {"unknown", "rpmb-key=none", "keystatus 3", "1", "1", "1", "0", "0", "0"},
      {"the device does not open", "rpmb-key=none", "rpmbfail 1", "1", "1", "1", "0", "0", "0"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<Step> steps = common;
    steps.push_back({r.status, "set"});
    steps.push_back({"exempt " + std::string(kKeymaster), r.keymaster});
    steps.push_back({"exempt " + std::string(kGatekeeper), r.gatekeeper});
    steps.push_back({"exempt " + std::string(kQvagent), r.qvagent});
    steps.push_back({"exempt " + std::string(kFp), r.fp});
    steps.push_back({"exempt " + std::string(kOther), r.other});
    steps.push_back({"exempt " + std::string(kNil), r.nil});
    expect_steps(steps, kFp, r.monitor);
    EXPECT_EQ(count(log_, "rpmb exemption for ta '" + std::string(kFp) + "'"), std::string(r.fp) == "1" ? 1u : 0u);
    EXPECT_EQ(count(log_, "rpmb exemption for ta '" + std::string(kGatekeeper) + "'"), 1u);
  }
  // A normal world that cannot answer exempts nobody beyond the table.
  expect_steps({{"fp " + std::string(kFp), "0"},
                {"keystatus 1", "set"},
                {"exempt " + std::string(kFp), "0"},
                {"exempt " + std::string(kGatekeeper), "1"}},
               "none", "rpmb-key=none");
  EXPECT_NE(log_.find("Failed to get fp uuid,err:"), std::string::npos);
}

// The key-state table through verify_ta: images of KEYMASTER, GATEKEEPER,
// the fingerprint TA the normal world names and another TA, each signed by
// ta_sign with a key whose certificate openssl made and rom/key_custom0
// holds, installed in the data partition and verified by the real step with
// the counter check on. A TA the key state does not let through gets 6.
TEST_F(SecManager, KeyStateThroughVerifyTa) {
  const std::string tee = dir_ + "/tee";
  ASSERT_EQ(shell("mkdir -p '" + tee + "/rom' && cp '" QV_TA_ROM_DIR "/ca.cert' '" QV_TA_ROM_DIR
                  "/cycle_time_cert.cert' '" + tee + "/rom/' && cd '" + tee +
                  "' && openssl genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out custom.key"
                  " && openssl req -x509 -new -key custom.key -subj /CN=custom -days 3650 -outform DER"
                  " -out custom.der 2>/dev/null && echo ok"),
            "ok");
  {
    std::ifstream der(tee + "/custom.der", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(der)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 100u);
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    const char word[4] = {char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
    std::ofstream module(tee + "/rom/key_custom0", std::ios::binary);
    module.write(word, 4);
    module << bytes;
  }
  std::ifstream built_in(QV_TA_UNSIGNED, std::ios::binary);
  const std::vector<uint8_t> built((std::istreambuf_iterator<char>(built_in)), std::istreambuf_iterator<char>());
  const std::string tas[] = {kKeymaster, kGatekeeper, kFp, kOther};
  for (const std::string &ta : tas) {
    const std::vector<uint8_t> image = sec_test::with_record_uuid(built, "08010203000000000000000000000000", ta);
    ASSERT_FALSE(image.empty()) << ta;
    std::ofstream(tee + "/" + ta + ".elf", std::ios::binary)
        .write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
    const std::string folder = root_ + "/data/vendor/vsk/ta/" + ta;
    ASSERT_EQ(shell("mkdir -p '" + folder + "' && '" QV_TA_SIGN "' --key '" + tee + "/custom.key' --cert '" + tee +
                    "/custom.der' --uuid " + ta + " --name " + ta + " --counter 3 --protocol 2 '" + tee + "/" + ta +
                    ".elf' '" + folder + "/" + ta + ".ta' >/dev/null && echo ok"),
              "ok");
  }
  struct Row {
    const char *what;
    std::string monitor;
    std::vector<std::string> state;  // steps that set the key state up
    const char *keymaster, *gatekeeper, *fp, *other;
  };
  const Row rows[] = {
      {"programmed, store ready", "rpmb-key=none", {"keystatus 0"}, "0", "0", "0", "0"},
      {"programmed, store not ready", "rpmb-key=none", {"keystatus 0", "rpmbsmall"}, "0", "6", "6", "6"},
      {"not programmed, boot loader agrees", "rpmb-key=none", {"keystatus 1"}, "0", "0", "0", "6"},
      {"not programmed, boot loader disagrees", "-", {"keystatus 1"}, "0", "6", "6", "6"},
      {"not programmed, no monitor", "", {"keystatus 1"}, "0", "6", "6", "6"},
      {"key mismatch", "rpmb-key=none", {"keystatus 2"}, "0", "6", "6", "6"},
      {"unknown", "rpmb-key=none", {"keystatus 3"}, "0", "6", "6", "6"},
      {"the device does not open", "rpmb-key=none", {"rpmbfail 1"}, "0", "6", "6", "6"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<Step> steps = {{"cwd " + tee, "set"}, {"policy 0xC0", "set"}};
    for (const std::string &op : r.state) steps.push_back({op, "set"});
    steps.push_back({"verify " + std::string(kKeymaster), r.keymaster});
    steps.push_back({"verify " + std::string(kGatekeeper), r.gatekeeper});
    steps.push_back({"verify " + std::string(kFp), r.fp});
    steps.push_back({"verify " + std::string(kOther), r.other});
    expect_steps(steps, kFp, r.monitor);
    EXPECT_EQ(count(log_, "Signature verification failed"), 0u) << log_;
  }
}

// open_verified_ta against Verify_namespace over a real gate: the image
// arrives as a dataspace of the file's length, every failure as non-zero.
TEST_F(SecManager, VerifiedImageThroughVsd) {
  const std::string ta = "77777777000000000000000000000007";
  const std::string img = image("/data/vendor/vsk/ta/" + ta + "/" + ta + ".ta", 12345);
  const std::string d = dir_ + "/dump.";
  const std::string pkg = "com.harlowcrest.ztatee";
  expect_steps({
      {"vsd " + pkg + " " + ta + " 0 " + d + "first", "0 12345"},
      {"vsd " + pkg + " " + ta + " 15 " + d + "none", "-2"},
      {"vsd " + pkg + " " + std::string(kOther) + " 0 " + d + "none", "-2"},
      {"vsd " + pkg + " 7777777700000000000000000000000g 0 " + d + "none", "-2"},
      {"vsd teeapp " + ta + " 0 " + d + "none", "-2"},
      {"vsd " + pkg + " " + ta + " 0 " + d + "second", "0 12345"},
  });
  EXPECT_TRUE(same(d + "first", img));
  EXPECT_TRUE(same(d + "second", img));
  EXPECT_FALSE(std::ifstream(d + "none").good());
  EXPECT_EQ(count(log_, "Load ta passed!"), 2u);
  EXPECT_EQ(count(log_, "ta load failed err:15"), 1u);
  EXPECT_EQ(count(log_, "ta load failed err:12"), 2u);
  EXPECT_NE(log_.find("lookup ta: name 'teeapp' (6)"), std::string::npos);
  // A query lets go of the content the query before kept: the second and
  // the third query found one (the first's and the second's); the third,
  // fifth and sixth found none (nothing loaded, or a refused request).
  EXPECT_EQ(count(log_, "free previous cap"), 2u);
}

}  // namespace
