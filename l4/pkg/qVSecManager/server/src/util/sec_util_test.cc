// The file, ROM, memory and product-information utilities in a real task:
// a peer task runs them through libvfs against the normal-world stand-in
// over a temporary folder; results come back line by line and the folder
// is checked on the host afterwards (sha256sum, dd, xxd).
#include <gtest/gtest.h>
#include <l4/host/phys_mem.h>
#include <nw_gate_world.h>
#include <nw_standin_world.h>
#include <nw_test_run.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr unsigned long long kPage = 0x30000000;
constexpr unsigned long long kPageSize = 0x100000;
// It starts with a slash because it is appended to root_; SetUp creates the node there under the
// temporary root.
constexpr char kProinfo[] = "/dev/block/platform/bootdevice/by-name/proinfo";

// One script line for the peer and the exact result line expected for it.
struct Step {
  std::string op;
  std::string want;
};

// Must stay the same formula as the peer's pattern, since each side checks bytes the other
// produced. The i / 251 term keeps it from repeating every 256 bytes: for seed 1, byte 0 is 31 but
// byte 256 is 32.
uint8_t pattern(int seed, size_t i) { return static_cast<uint8_t>(seed * 31 + i * 7 + i / 251); }

// The exit status is dropped, so callers judge a command by what it prints, as with "&& echo ok"
// in SetUp. Trailing newlines are stripped to allow plain comparisons.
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

// A file that cannot be opened reads as an empty string, so the tests check absence separately.
std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void put(const std::string &path, const std::string &data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

std::string patterned(int seed, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(pattern(seed, i));
  return s;
}

class SecUtil : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(nw_test::add_normal_world_memory(kPage, kPageSize)); }
  void SetUp() override {
    // mkdtemp writes the chosen name into this buffer, so it must be a writable array.
    char tmpl[] = "/tmp/sec_util_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    root_ = dir_ + "/root";
    ASSERT_EQ(shell("mkdir -p '" + root_ + "/data' '" + root_ + "/dev/block/platform/bootdevice/by-name' '" +
                    dir_ + "/rom' && echo ok"),
              "ok");
    // The product-information partition: 4096 bytes i mod 256.
    std::string proinfo(4096, '\0');
    // Content follows from the offset: byte 4090 is 4090 mod 256 = 0xfa, which is why a read of 6
    // bytes there expects fafbfcfdfeff.
    for (size_t i = 0; i < proinfo.size(); ++i) proinfo[i] = static_cast<char>(i);
    put(root_ + kProinfo, proinfo);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Runs the steps in one peer task and checks every result.
  void expect_steps(const std::vector<Step> &steps) {
#ifdef SEC_UTIL_TEST_EMULATOR
    nw_test::use_emulator(SEC_UTIL_TEST_EMULATOR);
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
    // Closing flushes the script before the peer opens it.
    script.close();
    // The last argument, dir_, becomes the peer's working folder, so "rom/cert.bin" in a step
    // means dir_/rom/cert.bin.
    std::string cfg = w.config() + "task peer " SEC_UTIL_PEER " " + dir_ + "/peer.script " + dir_ +
                      "/peer.out " + dir_ + "\n" + nw_test::Standin_world::client_caps("peer");
    std::string err;
    EXPECT_EQ(nw_test::run_peer(cfg, nw_test::Standin_world::services(), &err), 0);
    EXPECT_EQ(err, "");
    std::ifstream out(dir_ + "/peer.out");
    std::vector<std::string> lines;
    for (std::string l; std::getline(out, l);) lines.push_back(l);
    // The loop below indexes lines by step, so the counts must match first; a peer that stopped
    // early leaves fewer lines.
    ASSERT_EQ(lines.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i)
      EXPECT_EQ(lines[i], steps[i].want) << "step " << i << ": " << steps[i].op;
  }

  std::string dir_, root_;
};

// The steps run in order in one task and build on each other: new.bin is written before it is
// deleted, and the last read shows the bytes of the write at 100.
TEST_F(SecUtil, EveryUtilityAndCaseGivesItsCode) {
  put(root_ + "/data/old.bin", std::string(20, 'x'));
  put(root_ + "/data/sixty.bin", patterned(3, 60));
  put(dir_ + "/rom/cert.bin", patterned(4, 100));
  const std::string out = dir_ + "/ds.out";
  expect_steps({
      {"write_vfs /data/old.bin 10 1", "0"},
      {"write_vfs /data/new.bin 10 2", "0"},
      {"write_vfs null 10 1", "1"},
      {"write_vfs - 10 1", "1"},
      {"write_vfs /data/x.bin null 1", "1"},
      {"write_vfs /data/x.bin 0 1", "1"},
      {"write_vfs /nodir/x.bin 10 1", "3"},
      {"read_vfs /data/sixty.bin 60 3", "0 match"},
      {"read_vfs /data/sixty.bin 100 3", "7"},
      {"read_vfs /data/none.bin 10 3", "3"},
      {"read_vfs /data/sixty.bin null 3", "1"},
      {"read_vfs - 10 3", "1"},
      {"delete_vfs -", "1"},
      {"delete_vfs null", "1"},
      {"delete_vfs /data/none.bin", "5"},
      {"delete_vfs /data/new.bin", "0"},
      {"exists_vfs /data/sixty.bin", "1"},
      {"exists_vfs /data/none.bin", "0"},
      {"exists_vfs -", "0"},
      {"exists_vfs null", "0"},
      {"size_vfs /data/sixty.bin", "60"},
      {"size_vfs /data/none.bin", "-2"},
      {"size_vfs -", "-1"},
      {"mkdir_vfs /data", "0"},
      {"mkdir_vfs /data/sub", "0"},
      {"mkdir_vfs /nodir/a/b", "6"},
      {"mkdir_vfs -", "1"},
      {"ds_vfs /data/none.bin " + out, "3"},
      {"ds_vfs - " + out, "1"},
      {"ioctl /data/sixty.bin 9", "4 fefdfcfb"},  // the stand-in inverts the data
      {"ioctl /data/sixty.bin 7", "0 0700dec0"},
      {"ioctl /data/none.bin 9", "3 01020304"},
      {"ioctl - 9", "1 01020304"},
      {"ioctl /data/sixty.bin toolong", "4 01020304"},
      {"size_rom rom/cert.bin", "100"},
      {"size_rom rom/none.bin", "-2"},
      {"size_rom -", "-1"},
      {"read_rom rom/cert.bin 100 4", "0 match"},
      {"read_rom rom/cert.bin 50 4", "0 match"},
      {"read_rom rom/cert.bin 101 4", "7"},
      {"read_rom rom/none.bin 10 4", "3"},
      {"read_rom null 10 4", "1"},
      {"ds_rom rom/cert.bin " + out, "0 100 ds 100 freed"},
      {"ds_rom rom/none.bin " + out, "3"},
      {"pronode_read 0 0", "-1"},
      {"pronode_read 0 null", "-1"},
      {"pronode_read 4090 6", "0 fafbfcfdfeff"},
      {"pronode_read 4090 10", "-2"},  // only 6 bytes are left
      {"pronode_read 2147483648 4", "-2"},
      {"pronode_write 0 null", "-1"},
      {"pronode_write 0 empty", "-1"},
      {"pronode_write 100 deadbeef", "0"},
      {"pronode_read 98 8", "0 6263deadbeef6869"},
  });
  std::string old = slurp(root_ + "/data/old.bin");
  // Writing 10 bytes over a file of 20 replaces the first half and keeps the rest, so a write does
  // not truncate.
  EXPECT_EQ(old, patterned(1, 10) + std::string(10, 'x'));
  EXPECT_FALSE(std::ifstream(root_ + "/data/new.bin").good());
  struct stat st;
  EXPECT_EQ(stat((root_ + "/data/sub").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The later ds_rom step on a missing file leaves this output alone, because the peer opens it
  // only after a successful read.
  EXPECT_EQ(slurp(out), patterned(4, 100));
  // The write landed at offset 100 and nowhere else.
  const std::string node = root_ + kProinfo;
  // Offset 96 is 0x60, so four untouched bytes come first, then the four written at 100, then the
  // old values again from 104 (0x68).
  EXPECT_EQ(shell("dd if='" + node + "' bs=1 skip=96 count=12 status=none | xxd -p"), "60616263deadbeef68696a6b");
  EXPECT_EQ(shell("stat -c %s '" + node + "'"), "4096");
}

// A file of 1,000,001 random bytes comes back whole in a dataspace of its
// exact length; a size limit below it refuses the file.
TEST_F(SecUtil, WholeFileIntoADataspace) {
  const std::string big = root_ + "/data/big.bin";
  ASSERT_EQ(shell("head -c 1000001 /dev/urandom > '" + big + "' && stat -c %s '" + big + "'"), "1000001");
  const std::string out = dir_ + "/big.out";
  // The limit is an environment variable of the peer, so it holds for the steps after it and ends
  // with that task. 1000000 is one byte short and refuses; 1000001 equals the size and passes, so
  // the limit is inclusive.
  expect_steps({
      {"ds_vfs /data/big.bin " + out, "0 1000001 ds 1000001 freed"},
      {"limit 1000000", "set"},
      {"ds_vfs /data/big.bin " + dir_ + "/refused.out", "-1"},
      {"limit 1000001", "set"},
      {"ds_vfs /data/big.bin " + dir_ + "/limit.out", "0 1000001 ds 1000001 freed"},
  });
  const std::string want = shell("sha256sum < '" + big + "'");
  EXPECT_EQ(shell("sha256sum < '" + out + "'"), want);
  EXPECT_EQ(shell("sha256sum < '" + dir_ + "/limit.out'"), want);
  // The peer creates the output only when the read succeeded, so a refusal leaves no file.
  EXPECT_FALSE(std::ifstream(dir_ + "/refused.out").good());
}

// A partition ends where it ends: with the file-size limit at the node's
// 4096 bytes, the stand-in's file cannot grow either, so a write running
// past the end moves only the bytes before it, as the device would. Only a
// write that moved its whole length succeeds.
TEST_F(SecUtil, ProductInformationWritePastTheEndFails) {
  struct rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // Only the soft limit drops; the hard limit stays, so the old value can be restored without
  // privileges.
  struct rlimit at_end = before;
  at_end.rlim_cur = 4096;
  // Writing past the limit raises SIGXFSZ, which ends a process by default. Ignored, it lets the
  // write fail with an error instead. Both the ignored signal and the limit are inherited across
  // fork and exec.
  void (*was)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &at_end), 0);
  // At 4094 only a1 a2 fit before 4096, so the write fails although two bytes moved; at 4096 none
  // fit. The write at 4092 ends exactly at 4096, succeeds and covers a1 a2.
  expect_steps({
      {"pronode_write 4094 a1a2a3a4", "-2"},
      {"pronode_write 4096 b1", "-2"},
      {"pronode_write 4092 c1c2c3c4", "0"},
      {"pronode_read 4090 6", "0 fafbc1c2c3c4"},
  });
  // The limit and the signal handling belong to the whole process, so both are put back before
  // other tests run.
  EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
  signal(SIGXFSZ, was);
  const std::string node = root_ + kProinfo;
  EXPECT_EQ(shell("stat -c %s '" + node + "'"), "4096");
  EXPECT_EQ(shell("dd if='" + node + "' bs=1 skip=4088 status=none | xxd -p"), "f8f9fafbc1c2c3c4");
}

}  // namespace
