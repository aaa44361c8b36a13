// The storage server in real tasks: qVsst starts in the gate's first phase
// with its partition table and the monitor simulator, client tasks reach it
// through lib_sst_client, and its file work travels through libvfs, the real
// gate and the normal-world driver to the agent's folder, which is checked
// on the host afterwards (cmp, openssl). The start-up table runs qVsst alone
// with a table file and a monitor fixture per row.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <l4/host/phys_mem.h>
#include <nw_gate_world_programs.h>
#include <nw_test_keys.h>
#include <nw_test_run.h>
#include <sst_request.h>
#include <sst_wire_table.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SST_TEST_UNDER_ASAN 1
#endif
#endif
#ifndef SST_TEST_UNDER_ASAN
#define SST_TEST_UNDER_ASAN 0
#endif

namespace {

namespace fs = std::filesystem;

constexpr unsigned long long kPage = 0x30000000;
constexpr unsigned long long kPageSize = 0x100000;

// The partitions of the test table and the gates the launcher makes for
// them: name, kind, block count.
struct Part {
  char const *name, *gate, *kind, *blocks;
};
constexpr Part kParts[] = {
    {"sst_client", "p_client", "vfs", "0"},  {"sst_other", "p_other", "vfs", "0"},
    {"l2_drm_common", "p_drm", "vfs", "0"},  {"tee_00", "p_tee00", "vfs", "0"},
    {"sst_l1_client", "p_l1", "rpmb", "28"}, {"odd_kind", "p_odd", "raw", "0"},
};

// The root-of-trust fixture of the end-to-end runs: 48 bytes whose last
// word is 0 (no second half).
std::string rot_fixture() {
  std::string h;
  char b[3];
  for (unsigned i = 0; i < 44; ++i) {
    std::snprintf(b, sizeof b, "%02x", (0x11 + 5 * i) & 0xFF);
    h += b;
  }
  return h + "00000000";
}

std::string slurp(std::string const &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

using nw_test::openssl_partition_key;
using nw_test::shell;

class SstServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(nw_test::add_normal_world_memory(kPage, kPageSize)); }

  void SetUp() override {
#ifdef SST_TEST_EMULATOR
    nw_test::use_emulator(SST_TEST_EMULATOR);
#endif
    char tmpl[] = "/tmp/qvsst_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    root_ = dir_ + "/root";
    fs::create_directories(root_ + "/data/vendor/vsk");
    table_ = dir_ + "/partitions.tbl";
    write_table("");
  }

  // The test table, with extra rows after the usual ones.
  void write_table(std::string const &extra) const {
    std::ofstream t(table_);
    for (auto const &p : kParts) t << p.name << " " << p.kind << " 100 0 " << p.blocks << " rw\n";
    t << "l1_sst_mgr rpmb 100 0 33 rw\nl1_tee_dynamic rpmb 100 3300 400 rw\n" << extra;
  }

  void TearDown() override { fs::remove_all(dir_); }

  // The gates and capabilities of qVsst's partitions.
  std::string partition_gates() const {
    std::string c;
    for (auto const &p : kParts) c += "gate " + std::string(p.gate) + "\n";
    return c;
  }
  std::string client_caps(std::string const &task) const {
    std::string c;
    for (auto const &p : kParts) c += "cap " + task + " " + p.name + " " + p.gate + "\n";
    return c;
  }

  // Runs qVsst in the gate's first phase and one client task per script;
  // each client's result lines.
  std::vector<std::vector<std::string>> run(std::vector<std::vector<std::string>> const &scripts,
                                            std::string const &monitor_args) {
    nw_test::Gate_world w =
        nw_test::gate_world_of_this_build(root_, dir_ + "/monitor.record", kPage, kPageSize);
    w.monitor_args = monitor_args;
    w.driver_args = driver_args_;
    std::string sst = "task sst " + server_ + "\nset sst SST_PARTITION_TABLE=" + table_ + "\n" + sst_extra_ +
                      "cap sst TZ_msg msg\ncap sst TZ_vfs vfs\ncap sst TZ_sem sem\ncap sst memory_client_ns mcns\n"
                      "cap sst TZ_key key\n";
    for (auto const &p : kParts) sst += "cap sst " + std::string(p.name) + " " + p.gate + " server\n";
    w.phase1 = {sst + "phase 1 sst"};
    std::string cfg = partition_gates() + gates_extra_ + w.config();
    std::vector<std::string> names;
    for (size_t i = 0; i < scripts.size(); ++i) {
      std::string name = "peer" + std::to_string(i);
      std::ofstream s(dir_ + "/" + name + ".script");
      s << "wait_ready\n";
      for (auto const &l : scripts[i]) s << l << "\n";
      cfg += "task " + name + " " SST_PEER " " + dir_ + "/" + name + ".script " + dir_ + "/" + name + ".out\n" +
             client_caps(name) + "cap " + name + " nw_control ctl\n" + client_extra_;
      for (size_t p; (p = cfg.find("$TASK")) != std::string::npos;) cfg.replace(p, 5, name);
      names.push_back(name);
    }
    auto services = nw_test::Gate_world::services();
    services.push_back("sst");
    std::string err;
    auto st = nw_test::run_clients(cfg, names, services, &err);
    EXPECT_EQ(err, "");
    std::vector<std::vector<std::string>> out;
    for (auto const &n : names) {
      std::ifstream f(dir_ + "/" + n + ".out");
      std::vector<std::string> lines;
      for (std::string l; std::getline(f, l);) lines.push_back(l);
      EXPECT_TRUE(!lines.empty() && lines[0] == "0") << n << " did not see the TEE up";
      if (!lines.empty()) lines.erase(lines.begin());
      out.push_back(lines);
    }
    statuses_ = st;
    return out;
  }

  // One client whose lines are "OPERATION => WANTED"; its lines.
  std::vector<std::string> expect_script(std::vector<std::pair<std::string, std::string>> const &steps,
                                         std::string const &monitor_args = "rot=" + rot_fixture()) {
    std::vector<std::string> script;
    for (auto const &s : steps) script.push_back(s.first);
    auto out = run({script}, monitor_args);
    EXPECT_EQ(statuses_, std::vector<int>{0});
    if (out.empty()) return {};
    EXPECT_EQ(out[0].size(), steps.size());
    for (size_t i = 0; i < steps.size() && i < out[0].size(); ++i) {
      std::regex want(steps[i].second);
      EXPECT_TRUE(std::regex_match(out[0][i], want)) << "step " << i << ": " << steps[i].first << "\n  got  "
                                                     << out[0][i] << "\n  want " << steps[i].second;
    }
    return out[0];
  }

  // Every path under the agent's folder.
  std::set<std::string> tree() const {
    std::set<std::string> t;
    for (auto const &e : fs::recursive_directory_iterator(root_)) t.insert(e.path().string().substr(root_.size()));
    return t;
  }

  std::string dir_, root_, table_;
  std::vector<int> statuses_;
  // The storage server program and what its task and the clients' tasks
  // get beyond the partitions ($TASK: the client's name).
  std::string server_ = QVSST;
  std::string sst_extra_, gates_extra_, client_extra_;
  std::string driver_args_;  // the normal world's RPMB device
};

// The bytes the peer writes for a seed.
std::string pattern(long seed, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(uint8_t(seed * 31 + i * 7 + i / 251));
  return s;
}

std::string pattern_file(std::string const &path, size_t n, long seed) {
  std::ofstream(path, std::ios::binary) << pattern(seed, n);
  return path;
}

// Commands 65-82 through lib_sst_client, the real gate and the agent.
TEST_F(SstServer, FileCommandsReachTheAgentsFolder) {
  expect_script({
      {"fopen f /file1 0x42 0600", "fd"},
      {"rawopen sst_client", "-16 16 caps 0"},  // the file calls' session is open
      {"write f 150000 7", "150000"},
      {"lseek f 0 0", "0"},
      {"read f 150000 7", "150000 match"},
      {"tell f", "150000"},
      {"size f", "150000"},
      {"getflag f", "66"},
      {"truncate f 1000", "0"},
      {"size f", "1000"},
      {"fclose f", "0"},
      {"copy /file1 /file2", "0"},
      {"rename /file2 /file3", "0"},
      {"mkdir /d 0700", "0"},
      {"fopen g /d/inner 0x42 0600", "fd"},
      {"write g 10 3", "10"},
      {"fclose g", "0"},
      {"opendir h /d", "handle"},
      {"readdir h 10", "3 inner"},
      {"closedir h", "0"},
      {"opendir m /missing", "0 e2"},
      {"unlink /file3", "0"},
      {"unlink /file3", "-1 e2"},
      {"rmdir /d", "-1 e39"},
      {"unlink /d/inner", "0"},
      {"rmdir /d", "0"},
      {"proinfo", "46 /dev/block/platform/bootdevice/by-name/proinfo"},
  });
  std::string expected = pattern_file(dir_ + "/expected", 1000, 7);
  std::string stored = root_ + "/data/vendor/vsk/sst_client/file1";
  EXPECT_EQ(system(("cmp -s " + expected + " " + stored).c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat((root_ + "/data/vendor/vsk/sst_client").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(tree(), (std::set<std::string>{"/data", "/data/vendor", "/data/vendor/vsk",
                                           "/data/vendor/vsk/sst_client", "/data/vendor/vsk/sst_client/file1"}));
}

// Root paths, the partition key, the root-of-trust records and the flags.
TEST_F(SstServer, QueriesAnswerThePartitionsAndTheMonitorsRecords) {
  std::string rot = rot_fixture();
  expect_script({
      {"open l2_drm_common", "0"},
      {"root l2_drm_common", "0 /system/vsk/drm"},
      {"open sst_other", "0"},
      {"rawopen sst_other", "-16 16 caps 0"},
      {"root sst_other", "0 /data/vendor/vsk/sst_other"},
      {"huk sst_other 32", "0 " + openssl_partition_key(dir_, "sst_other")},
      {"huk l2_drm_common 32", "0 " + openssl_partition_key(dir_, "l2_drm_common")},
      {"open tee_00", "0"},
      {"huk tee_00 32", "-2 -"},
      {"rot sst_other 48", "0 " + rot},
      {"rot sst_other 16", "0 " + rot.substr(0, 32)},
      {"km4 sst_other 96", "0 " + rot + std::string(96, '0')},
      {"vflag sst_other", "0 1"},
      {"info sst_other", "0 128 0 5 0"},
      {"close sst_other", "0"},
      {"open sst_other", "0"},
      {"close sst_other", "0"},
      {"rawclose sst_other", "0 0"},  // no session open
      // A partition of another kind opens without a shared buffer; a
      // session whose pipe gate its client dropped is closed by the next open.
      {"rawopen odd_kind", "0 0 caps 1"},
      {"open odd_kind", "0"},
      {"map odd_kind", "-2"},
      {"info odd_kind", "0 128 0 5 0"},
  });
}

// The server against the one packed-message table; the client's encoder is
// checked against the same table below.
TEST_F(SstServer, RepliesMatchThePackedMessageTable) {
  std::vector<std::pair<std::string, std::string>> steps;
  std::set<std::string> opened;
  for (auto const &row : sst_wire::kRows) {
    std::string p = row.partition;
    if (opened.insert(p).second) steps.push_back({"open " + p, "0"});
    std::string reply = row.reply;
    std::string key = openssl_partition_key(dir_, p);
    size_t k = reply.find('K');
    if (k != std::string::npos) reply = reply.substr(0, k) + key;
    steps.push_back({"raw " + p + " " + row.request, std::to_string(row.label) + " " + reply + " caps " +
                                                         std::to_string(row.reply_caps)});
  }
  expect_script(steps);
}

// Command records a client writes itself, as a foreign client would: every
// path that leaves the partition, every length or count past its bound and
// every descriptor or handle of another session is refused, and nothing
// reaches the agent's folder.
TEST_F(SstServer, CommandRecordsOutsideTheirBoundsAreRefused) {
  auto cmd = [](char const *session, char const *rest) { return std::string("cmd ") + session + " " + rest; };
  std::string const ok = "00054000000000 ";
  std::string const bad = ok + "-1 22", badlen = ok + "-1 36", badf = ok + "-1 9";
  std::vector<std::pair<std::string, std::string>> steps = {
      {"open sst_client", "0"}, {"map sst_client", "0"}, {"open sst_other", "0"}, {"map sst_other", "0"},
      // Paths: a ".." component in every path command, both paths of rename
      // and copy, an embedded NUL, lengths and results over 256 characters.
      {cmd("sst_client", "65 0x42 0600 4 0 ../x"), bad},
      {cmd("sst_client", "65 0x42 0600 9 0 a/../../x"), bad},
      {cmd("sst_client", "65 0x42 0600 2 0 .."), bad},
      {cmd("sst_client", "65 0x42 0600 3 0 x:610062"), bad},
      {cmd("sst_client", "65 0x42 0600 257 0 n:257:a"), badlen},
      {cmd("sst_client", "65 0x42 0600 230 0 n:230:a"), badlen},  // fits the field, not the full path
      {cmd("sst_client", "65 0x42 0600 100000 0 x"), badlen},
      {cmd("sst_client", "70 4 0 0 0 ../x"), bad},
      {cmd("sst_client", "72 2 4 0 0 ok../x"), bad},
      {cmd("sst_client", "72 4 2 0 0 ../xok"), bad},
      {cmd("sst_client", "72 2 257 0 0 ok"), badlen},
      {cmd("sst_client", "73 2 4 0 0 ok../x"), bad},
      {cmd("sst_client", "73 4 2 0 0 ../xok"), bad},
      {cmd("sst_client", "77 0700 4 0 0 ../d"), bad},
      {cmd("sst_client", "78 4 0 0 0 ../d"), bad},
      {cmd("sst_client", "79 3 0 0 0 ../"), bad + " 0"},
      // Counts past the data area.
      {cmd("sst_client", "65 0x42 0600 3 0 own O"), ok + "\\d+ 0"},
      {cmd("sst_client", "67 $O 102361 0 0 -"), bad},
      {cmd("sst_client", "66 $O 102361 0 0 -"), bad},
      {cmd("sst_client", "66 $O 102360 0 0 -"), ok + "0 0"},
      {cmd("sst_client", "79 1 0 0 0 / D"), ok + "0 0 handle"},
      {cmd("sst_client", "80 $D.lo $D.hi 366 0 -"), bad},
      {cmd("sst_client", "80 $D.lo $D.hi 365 0 -"), ok + "3 0"},
      // Another session's descriptor and directory handle.
      {cmd("sst_other", "65 0x42 0600 4 0 mine M"), ok + "\\d+ 0"},
      {cmd("sst_other", "79 1 0 0 0 / E"), ok + "0 0 handle"},
      {cmd("sst_client", "66 $M 10 0 0 -"), badf},
      {cmd("sst_client", "67 $M 10 0 0 -"), badf},
      {cmd("sst_client", "69 $M 0 0 0 -"), badf},
      {cmd("sst_client", "68 $M 0 0 0 -"), badf},
      {cmd("sst_client", "80 $E.lo $E.hi 10 0 -"), badf},
      {cmd("sst_client", "81 $E.lo $E.hi 0 0 -"), badf},
      {cmd("sst_other", "67 $M 10 0 0 x:00112233445566778899"), ok + "10 0"},
      {cmd("sst_other", "81 $E.lo $E.hi 0 0 -"), ok + "0 0"},
      {cmd("sst_client", "99 0 0 0 0 -"), "000540feffffff -1 0"},
      // A session's close closes what it left open in the normal world.
      {"agent_fds " + root_, "\\d+"},
      {cmd("sst_other", "65 0x42 0600 4 0 left L"), ok + "\\d+ 0"},
      {cmd("sst_other", "79 1 0 0 0 / F"), ok + "0 0 handle"},
      {"agent_fds " + root_, "\\d+"},
      {"close sst_other", "0"},
      {"agent_fds " + root_, "\\d+"},
      // Path commands leave no descriptor behind in the agent.
      {"repeat 1000 " + cmd("sst_client", "70 7 0 0 0 missing"), ok + "-1 2"},
      {"agent_fds " + root_, "\\d+"},
  };
  std::vector<std::string> script;
  for (auto const &st : steps) script.push_back(st.first);
  auto out = run({script}, "");
  ASSERT_EQ(statuses_, std::vector<int>{0});
  ASSERT_EQ(out[0].size(), steps.size());
  std::vector<long> fds;
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_TRUE(std::regex_match(out[0][i], std::regex(steps[i].second)))
        << "step " << i << ": " << steps[i].first << "\n  got  " << out[0][i] << "\n  want " << steps[i].second;
    if (steps[i].first.rfind("agent_fds", 0) == 0) fds.push_back(std::strtol(out[0][i].c_str(), nullptr, 10));
  }
  ASSERT_EQ(fds.size(), 4u);
  EXPECT_EQ(fds[1], fds[0] + 2);  // the file and the directory left open
  // Closed with the session: those two and "mine", which it also left open.
  EXPECT_EQ(fds[2], fds[0] - 1);
  EXPECT_EQ(fds[3], fds[2]);      // after 1000 path commands
  std::string const vsk = "/data/vendor/vsk";
  EXPECT_EQ(tree(), (std::set<std::string>{"/data", "/data/vendor", vsk, vsk + "/sst_client", vsk + "/sst_client/own",
                                           vsk + "/sst_other", vsk + "/sst_other/mine", vsk + "/sst_other/left"}));
  EXPECT_EQ(slurp(root_ + vsk + "/sst_other/mine"), std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99", 10));
}

// A client that dies with a file open does not keep its partition busy:
// the next client's open finds the pipe gate held by no live task, closes
// the old session (and its file in the normal world) and gets the partition.
TEST_F(SstServer, APartitionOfAClientThatDiedIsReclaimed) {
  std::string fifo = dir_ + "/pid.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto out = run({{"fopen a /crash 0x42 0600", "write a 100 5", "pidfifo " + fifo, "die"},
                  {"await_exit " + fifo, "rawopen sst_other", "fopen b /crash 0 0", "read b 100 5", "fclose b",
                   "rawopen sst_client"}},
                 "");
  ASSERT_EQ(statuses_, (std::vector<int>{1000 + SIGKILL, 0}));
  EXPECT_EQ(out[0], (std::vector<std::string>{"fd", "100", "sent"}));
  EXPECT_EQ(out[1], (std::vector<std::string>{"ended", "0 0 caps 1", "fd", "100 match", "0", "0 0 caps 1"}));
  std::string expected = pattern_file(dir_ + "/expected", 100, 5);
  EXPECT_EQ(system(("cmp -s " + expected + " " + root_ + "/data/vendor/vsk/sst_client/crash").c_str()), 0);
}

// Start-up, table file by monitor fixture: qVsst alone with the monitor
// simulator and no announcement service, so a start-up that gets through
// every step ends at its announcement.
class SstStartup : public SstServer {
 protected:
  struct Row {
    char const *what;
    std::string table;  // the file's text; "" none
    std::vector<std::string> caps;  // partition capabilities given
    std::string monitor_args;
    int status;               // qVsst's exit status
    std::vector<std::string> log;  // lines its log must hold
  };

  void check(Row const &r) {
    SCOPED_TRACE(r.what);
    std::string table = dir_ + "/startup.tbl";
    fs::remove(table);
    if (!r.table.empty()) std::ofstream(table) << r.table;
    std::string cfg = "gate smc\nmonitor smc\ntask mon " MONITOR_SIM " " + dir_ + "/record " + r.monitor_args +
                      "\ncap mon secure_monitor smc server\ntask sst " QVSST "\nset sst SST_PARTITION_TABLE=" +
                      table + "\n";
    for (auto const &c : r.caps) cfg += "gate g_" + c + "\ncap sst " + c + " g_" + c + " server\n";
    std::string log_path = dir_ + "/startup.log";
    std::fflush(stdout);
    int saved = dup(1);
    int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, 1);
    close(fd);
    std::string err;
    int st = nw_test::run_peer_named(cfg, "sst", {"mon"}, &err);
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(err, "");
    EXPECT_EQ(st, r.status);
    std::string log = slurp(log_path);
    for (auto const &l : r.log) EXPECT_NE(log.find(l), std::string::npos) << l << "\n" << log;
  }
};

TEST_F(SstStartup, TableAndMonitorDecideTheStart) {
  std::string const good = "sst_client vfs 100 0 0 rw\nsst_l1_client rpmb 100 0 28 rw\n";
  std::vector<std::string> const caps = {"sst_client", "sst_l1_client"};
  std::string const announce = "sst server send message to reeagent failed.errno 0xfffffffe.";
  std::string rows41;
  std::vector<std::string> caps41;
  for (int i = 0; i < 38; ++i) {
    rows41 += "row" + std::to_string(i) + " vfs 100 0 0 rw\n";
    caps41.push_back("row" + std::to_string(i));
  }
  rows41 += "l1_sst_mgr rpmb 100 0 33 rw\nl1_tee_dynamic rpmb 100 3300 400 rw\nrow40 vfs 100 0 0 rw\n";
  std::string last_word_zero = rot_fixture();
  Row rows[] = {
      {"no table file", "", caps, "", 254, {"parse partition file failed", "sst server parse partition info file failed."}},
      {"an rpmb row of block size 0x200", good + "big rpmb 200 0 10 rw\n", {"sst_client", "sst_l1_client", "big"}, "",
       254, {"unexpected rpmb block size 0x200.", "sst server parse partition info file failed."}},
      {"a row without its capability", good + "nocap vfs 100 0 0 rw\n", caps, "", 254,
       {"there is no sst_server 0x2 in the caps table."}},
      // The 41st row would need a capability it does not have: only 40 are read.
      {"41 rows keep 40", rows41, caps41, "", 254, {announce}},
      {"the root of trust refused", good, caps, "fail=0x82000020", 256 - 13,
       {"send get root of trust aarch32 failed"}},
      {"the RPMB mode refused", good, caps, "fail=0xB200000F", 254, {"send get rpmb flag failed,errno 0xfffffffe."}},
      {"root-of-trust last word 0", good, caps, "rot=" + last_word_zero, 254,
       {"os patch level is 0, avb 1.0", "rpmb mode is virtual rpmb.", announce}},
      {"eMMC mode, key not programmed", good, caps, "rpmb=0,1", 254,
       {"rpmb mode is emmc rpmb.", "rpmb key status in preloader is not programmed.", announce}},
  };
  for (auto const &r : rows) check(r);
}

// A little-endian word of stored bytes (0 past their end).
uint32_t le_word(std::string const &b, size_t at) {
  uint32_t v = 0;
  for (unsigned i = 0; i < 4; ++i) v |= uint32_t(at + i < b.size() ? uint8_t(b[at + i]) : 0) << (8 * i);
  return v;
}

// A TA's entry in the binding table stored from block 0 of img (head, then
// one 256-byte entry a slot): its area and the block its keystream begins
// at. Not found without the head's magic words.
struct Stored_entry {
  bool found = false;
  uint32_t start = 0, size = 0, keystream_block = 0;
};
Stored_entry stored_entry(std::string const &img, std::string const &uuid_text) {
  if (le_word(img, 0) != 0x380f99c6u || le_word(img, 4) != 0xa7fc5efau) return {};
  std::string t;  // the UUID in its memory layout
  for (size_t i = 0; i < 32; i += 2) t += char(std::stoul(uuid_text.substr(i, 2), nullptr, 16));
  std::string const mem = std::string{t[3], t[2], t[1], t[0], t[5], t[4], t[7], t[6]} + t.substr(8);
  for (size_t at = 256; at < 256 * 51 && at + 256 <= img.size(); at += 256) {
    uint32_t flags = le_word(img, at);
    if (!(flags & 1) || img.compare(at + 4, 16, mem) != 0) continue;
    uint32_t start = le_word(img, at + 20);
    return {true, start, le_word(img, at + 24), (flags & 2) ? le_word(img, at + 28) : start / 256};
  }
  return {};
}

// Per-TA partitions from a loader-like task through lib_sst_client, with
// qVsst over the in-memory block layer whose blocks outlive a run.
class SstDynamic : public SstServer {
 protected:
  void SetUp() override {
    SstServer::SetUp();
    blocks_ = dir_ + "/rpmb.blocks";
    server_ = SST_DYN_SERVER;
    sst_extra_ = "set sst SST_TEST_BLOCKS=" + blocks_ + "\ncap sst sst_dyn_creat dyn server\n";
    gates_extra_ = "gate dyn\n";
    client_extra_ = "cap $TASK sst_dyn_creat dyn\n";
  }
  // A stored little-endian word of the blocks.
  uint32_t word(uint32_t at) const { return le_word(slurp(blocks_), at); }

  // qVsst itself over the agent's RPMB device emulator of that many blocks
  // keeping its files in emmc.
  void over_emulator(std::string const &emmc, unsigned blocks = 65536) {
    server_ = QVSST;
    sst_extra_ = "cap sst sst_dyn_creat dyn server\n";
    driver_args_ = "rpmb=" + emmc + " rpmb-max=8 rpmb-blocks=" + std::to_string(blocks);
  }

  // TA a gets a 1024-byte area, writes it, grows it to 4096 bytes (the area
  // moves) and reads its data back.
  static std::vector<std::pair<std::string, std::string>> grow_script(std::string const &a) {
    return {{"dynalloc A " + a + " 1024", "0 caps 2"},
            {"dynopen A", "0"},
            {"info A", "0 128 1024 5 4"},
            {"l1write A 0 1024 7 3", "0"},
            {"close A", "0"},
            {"dynalloc A2 " + a + " 4096", "0 caps 2"},
            {"dynopen A2", "0"},
            {"info A2", "0 128 4096 5 16"},
            {"l1read A2 0 1024 7 3", "0 match"}};
  }

  // A stored 256-byte block deciphered by openssl's AES-256-CTR under
  // key_hex, the block number of its keystream in the counter.
  std::string openssl_block(std::string const &block, std::string const &key_hex, uint32_t keystream_block) {
    std::ofstream(dir_ + "/blk", std::ios::binary) << block;
    char iv[33];
    std::snprintf(iv, sizeof iv, "%024x%08x", 0, keystream_block);
    fs::remove(dir_ + "/plain");
    shell("openssl enc -d -aes-256-ctr -K " + key_hex + " -iv " + iv + " -in " + dir_ + "/blk -out " + dir_ +
          "/plain");
    return slurp(dir_ + "/plain");
  }

  // Where grow_script leaves TA a's area in a fresh pool over the emulator:
  // first 1024 bytes at the pool's top, then moved to 4096 bytes below them,
  // keeping the keystream of where it began.
  static constexpr uint32_t kPoolEnd = 0x3300 + 0x400 * 256, kOld = kPoolEnd - 1024, kNew = kOld - 4096;

  // The 4 blocks of the grown area deciphered by openssl under key_hex.
  std::string openssl_grown_area(std::string const &img, std::string const &key_hex) {
    std::string plain;
    for (unsigned b = 0; b < 4; ++b) plain += openssl_block(img.substr(kNew + 256 * b, 256), key_hex, kOld / 256 + b);
    return plain;
  }

  std::string blocks_;
};

std::string ta(unsigned n) {
  char b[33];
  std::snprintf(b, sizeof b, "%08x00000000000000000000%04x", 0x7a000000u + n, n);
  return b;
}

TEST_F(SstDynamic, ALoaderGetsEachTaItsPartitions) {
  constexpr uint32_t kPoolEnd = 0x3300 + 0x400 * 256;
  std::string const a = "123456789abcdef00102030405060708", grow = ta(2), dropped = ta(3);
  std::vector<std::pair<std::string, std::string>> steps = {
      {"dynalloc A " + a + " 300000", "0 caps 2"},
      {"dynopen A", "0"},
      {"info A", "0 128 204800 5 800"},
      {"dynalloc B " + ta(1) + " 0", "0 caps 1"},
      {"dynraw 256 " + ta(1) + " 0", "0 caps 1"},
      {"dynraw 258 " + ta(1) + " 0", "-38 caps 0"},
      {"dynalloc A2 " + a + " 300000", "0 caps 2"},
      {"dynrawopen A2", "-16 16 caps 0"},  // the same partition, whose session is open
      // Grown: moved, old area zeroed, the data reads back.
      {"dynalloc G " + grow + " 512", "0 caps 2"},
      {"dynopen G", "0"},
      {"info G", "0 128 512 5 2"},
      {"l1write G 0 512 7 3", "0"},
      {"close G", "0"},
      {"dynalloc G2 " + grow + " 4096", "0 caps 2"},
      {"dynopen G2", "0"},
      {"info G2", "0 128 4096 5 16"},
      {"l1read G2 0 512 7 3", "0 match"},
      // Message 257 closes the session left open on a dropped partition.
      {"dynalloc D " + dropped + " 256", "0 caps 2"},
      {"dynopen D", "0"},
      {"dynfree " + dropped, "0"},
      {"dynalloc D2 " + dropped + " 256", "0 caps 2"},
      {"dynopen D2", "0"},
      {"info D2", "0 128 256 5 1"},
      {"info D", "-\\d+ 0 0 0 0"},  // its pipe gate is gone, it reaches no partition
  };
  // 50 entries in use (A, G, D and 47 more): the 51st TA gets -12, a TA
  // without RPMB space still gets its file partition.
  for (unsigned i = 0; i < 47; ++i) steps.push_back({"dynalloc T " + ta(100 + i) + " 256", "0 caps 2"});
  steps.push_back({"dynalloc T " + ta(200) + " 256", "-12 caps 0"});
  steps.push_back({"dynalloc T " + ta(201) + " 0", "0 caps 1"});
  expect_script(steps);
  // The stored table: A's entry in the first slot, G's rewritten.
  EXPECT_EQ(word(0), 0x380f99c6u);
  EXPECT_EQ(word(256), 1u);
  EXPECT_EQ(word(256 + 20), kPoolEnd - 204800);
  EXPECT_EQ(word(256 + 24), 204800u);
  uint32_t old_g = kPoolEnd - 204800 - 512;
  EXPECT_EQ(word(512), 7u);
  EXPECT_EQ(word(512 + 20), old_g - 4096);
  EXPECT_EQ(word(512 + 24), 4096u);
  EXPECT_EQ(word(512 + 28), old_g / 256);
  EXPECT_EQ(word(512 + 32), 2u) << "the moved blocks keep their counters, the others get their own";
  for (uint32_t at = old_g; at < old_g + 512; at += 4) ASSERT_EQ(word(at), 0u) << at;

  // A restart over the same blocks: G finds its area and its data.
  expect_script({{"dynalloc G " + grow + " 4096", "0 caps 2"},
                 {"dynopen G", "0"},
                 {"info G", "0 128 4096 5 16"},
                 {"l1read G 0 512 7 3", "0 match"},
                 {"dynalloc A " + a + " 204800", "0 caps 2"},
                 {"dynopen A", "0"},
                 {"info A", "0 128 204800 5 800"}});
}

// The main thread (a table partition) and the dynamic-partition thread (a
// TA's file partition) serve failing file commands at the same time; each
// command's errno is its own, never the other thread's (the file client
// keeps one errno per task).
TEST_F(SstDynamic, EachServingThreadAnswersTheErrnoOfItsOwnCall) {
  auto out = run({{"repeat 300 fopen f missing 0 0"},
                  {"dynalloc D " + ta(5) + " 0", "dynopen D file", "cmd D 77 448 1 0 0 d",
                   "repeat 300 cmd D 77 448 1 0 0 d"}},
                 "rot=" + rot_fixture());
  ASSERT_EQ(statuses_, (std::vector<int>{0, 0}));
  EXPECT_EQ(out[0], std::vector<std::string>{"-1 e2"}) << "ENOENT every time";
  ASSERT_EQ(out[1].size(), 4u);
  EXPECT_EQ(out[1][2].substr(out[1][2].size() - 4), " 0 0") << out[1][2];
  EXPECT_EQ(out[1][3].substr(out[1][3].size() - 6), " -1 17") << "EEXIST every time: " << out[1][3];
}

// The same over the real block layer and the agent's RPMB device emulator:
// the binding table is written once the key is programmed, a grown area's
// type 3 blocks decipher (openssl) under the partition's key with the
// counters of where the area began, and a second run finds them.
TEST_F(SstDynamic, OverTheRpmbDeviceEmulator) {
  std::string const emmc = dir_ + "/emmc", a = "123456789abcdef00102030405060708";
  std::string const name = a + ".";
  over_emulator(emmc);
  auto script = grow_script(a);
  script.insert(script.begin(), {{"open sst_l1_client", "0"}, {"setkey sst_l1_client", "0"}});
  expect_script(script, "rpmb=0,1");
  std::string img = slurp(emmc + "/rpmb.img");
  ASSERT_GE(img.size(), size_t(kPoolEnd));
  EXPECT_EQ(le_word(img, 0), 0x380f99c6u);
  EXPECT_EQ(le_word(img, 256), 7u);
  EXPECT_EQ(le_word(img, 256 + 20), kNew);
  EXPECT_EQ(le_word(img, 256 + 28), kOld / 256);
  EXPECT_EQ(le_word(img, 256 + 32), 4u);
  EXPECT_EQ(img.substr(kOld, 1024), std::string(1024, '\0'));
  // Block by block under openssl's AES-256-CTR, the counter from the block
  // the area began at.
  std::string key = openssl_partition_key(dir_, name), want = pattern_file(dir_ + "/want", 1024, 7);
  EXPECT_EQ(openssl_grown_area(img, key), slurp(want));
  // A second run finds the table and the moved area.
  expect_script({{"dynalloc A " + a + " 4096", "0 caps 2"},
                 {"dynopen A", "0"},
                 {"info A", "0 128 4096 5 16"},
                 {"l1read A 0 1024 7 3", "0 match"}},
                "rpmb=0,0");
}

// The binding table's writes against a normal world that carries the write
// of B's entry out, answers it as failed and refuses the counter read, then
// answers the write of C's entry (the same slot, B's allocation being undone)
// with the answer it kept: C's allocation is not acknowledged until the
// counter reads again, and the stored table names whom it says.
TEST_F(SstDynamic, AHiddenBindingWriteIsNotTakenForTheNext) {
  std::string const emmc = dir_ + "/emmc", a = ta(1), b = ta(2), c = ta(3);
  over_emulator(emmc);
  expect_script({{"open sst_l1_client", "0"},
                 {"setkey sst_l1_client", "0"},
                 {"dynalloc A " + a + " 256", "0 caps 2"},
                 {"rpmbfault 13 0", "0"},
                 {"rpmbfault 14 0", "0"},
                 {"dynalloc B " + b + " 256", "-\\d+ caps 0"},
                 {"rpmbfault 6 0", "0"},
                 {"dynalloc C " + c + " 256", "-\\d+ caps 0"},
                 {"rpmbfault 0 0", "0"},
                 {"rpmbfault 6 0", "0"},
                 {"dynalloc C " + c + " 256", "0 caps 2"}},
                "rpmb=0,1");
  std::string const img = slurp(emmc + "/rpmb.img");
  EXPECT_TRUE(stored_entry(img, a).found);
  EXPECT_TRUE(stored_entry(img, c).found) << "C's allocation was acknowledged, its entry is not stored";
  // A restart finds C's area where this run handed it out.
  expect_script({{"dynalloc C " + c + " 256", "0 caps 2"}, {"dynopen C", "0"}, {"info C", "0 128 256 5 1"}},
                "rpmb=0,0");
}

// The binding table's writes against a normal world that holds the write
// command of B's entry (not its answer), reports it as failed and carries it
// in place of the next write to that block, in the same run (C's entry) and
// after a restart (E's entry, D's held): each later allocation is
// acknowledged only with its own entry stored.
TEST_F(SstDynamic, AHeldBindingWriteLandsOnlyAsItself) {
  std::string const emmc = dir_ + "/emmc", a = ta(1), b = ta(2), c = ta(3), d = ta(4), e = ta(5);
  over_emulator(emmc);
  expect_script({{"open sst_l1_client", "0"},
                 {"setkey sst_l1_client", "0"},
                 {"dynalloc A " + a + " 256", "0 caps 2"},
                 {"rpmbfault 15 0", "0"},
                 {"dynalloc B " + b + " 256", "-\\d+ caps 0"},
                 {"dynalloc C " + c + " 256", "0 caps 2"},
                 {"rpmbfault 15 0", "0"},
                 {"dynalloc D " + d + " 256", "-\\d+ caps 0"}},
                "rpmb=0,1");
  std::string img = slurp(emmc + "/rpmb.img");
  EXPECT_TRUE(stored_entry(img, c).found) << "C's allocation was acknowledged, B's entry is stored";
  expect_script({{"dynalloc E " + e + " 256", "0 caps 2"}}, "rpmb=0,0");
  img = slurp(emmc + "/rpmb.img");
  Stored_entry const ec = stored_entry(img, c), ee = stored_entry(img, e);
  EXPECT_TRUE(ee.found) << "E's allocation was acknowledged after a restart, D's entry is stored";
  EXPECT_TRUE(ec.found);
  EXPECT_TRUE(ec.start + ec.size <= ee.start || ee.start + ee.size <= ec.start);
  expect_script({{"dynalloc C " + c + " 256", "0 caps 2"},
                 {"dynalloc E " + e + " 256", "0 caps 2"},
                 {"dynopen E", "0"},
                 {"info E", "0 128 256 5 1"}},
                "rpmb=0,0");
}

// An honest device of 512 blocks: the binding table (blocks 0-50) fits,
// the pool's top (it spans blocks 51-1074) does not. A's area, handed out
// first at the top, lies past the device's end: its write gets the device's
// signed address failure; then a block of B's area refuses writes. Each
// refused write fails on its own, while the table's writes (new entries),
// new areas and the other writes go on in the same run, and the refused
// commands are never sent again ahead of them.
TEST_F(SstDynamic, AWriteTheDeviceRefusesForGoodBlocksNoOtherArea) {
  std::string const emmc = dir_ + "/emmc", a = ta(1), b = ta(2), c = ta(3), d = ta(4);
  constexpr unsigned kBlocks = 512, kPoolTop = 0x3300 / 256 + 0x400;
  constexpr unsigned kA = kPoolTop - 1, kB = kA - 800, kWorn = kB + 6, kC = kB - 1, kD = kC - 1;
  over_emulator(emmc, kBlocks);
  std::vector<std::pair<std::string, std::string>> steps;
  // Three writes of B's first two blocks, each read back.
  auto b_writes = [&](int first_seed) {
    for (int seed = first_seed; seed < first_seed + 3; ++seed)
      steps.insert(steps.end(), {{"l1write B 0 512 " + std::to_string(seed) + " 3", "0"},
                                 {"l1read B 0 512 " + std::to_string(seed) + " 3", "0 match"}});
  };
  steps = {
      {"open sst_l1_client", "0"},
      {"setkey sst_l1_client", "0"},
      {"dynalloc A " + a + " 256", "0 caps 2"},
      {"dynopen A", "0"},
      {"l1write A 0 256 7 3", "4"},  // the device's address failure
      {"dynalloc B " + b + " 204800", "0 caps 2"},
      {"dynopen B", "0"},
  };
  b_writes(10);
  steps.insert(steps.end(), {{"dynalloc C " + c + " 256", "0 caps 2"},
                             {"dynopen C", "0"},
                             {"l1write C 0 256 20 3", "0"},
                             {"rpmbfault 16 " + std::to_string(kWorn), "0"},
                             {"l1write B 6 256 21 3", "5"}});  // its write failure
  b_writes(30);
  steps.insert(steps.end(), {{"dynalloc D " + d + " 256", "0 caps 2"},
                             {"dynopen D", "0"},
                             {"l1write D 0 256 40 3", "0"},
                             {"l1read D 0 256 40 3", "0 match"},
                             {"l1read C 0 256 20 3", "0 match"}});
  expect_script(steps, "rpmb=0,1");
  std::string const img = slurp(emmc + "/rpmb.img");
  for (auto const &[uuid, block] : {std::pair{a, kA}, {b, kB}, {c, kC}, {d, kD}}) {
    Stored_entry const e = stored_entry(img, uuid);
    EXPECT_TRUE(e.found) << uuid;
    EXPECT_EQ(e.start, block * 256) << uuid;
  }
  // The refused commands: each answered with its own failure (address,
  // write), none sent again once a later write went out (the client
  // library's own tries aside); every other write landed.
  std::map<std::string, std::string> const refused = {{std::to_string(kA), "result=4"},
                                                      {std::to_string(kWorn), "result=5"}};
  std::set<std::string> tried, closed;
  std::ifstream f(emmc + "/rpmb.log");
  for (std::string l; std::getline(f, l);) {
    if (l.rfind("write addr=", 0) != 0) continue;
    std::string const addr = l.substr(11, l.find(' ', 11) - 11), result = l.substr(l.rfind("result="));
    auto const r = refused.find(addr);
    if (r != refused.end()) {
      EXPECT_EQ(result, r->second) << l;
      EXPECT_EQ(closed.count(addr), 0u) << "sent again: " << l;
      tried.insert(addr);
    } else {
      EXPECT_EQ(result, "result=0") << l;
      closed = tried;
    }
  }
  EXPECT_EQ(tried.size(), 2u);
}

// One spoiled read at the binding table's set-up (the key status's MAC
// flipped, a failed transfer), the boot loader having found the key
// programmed: B is handed no area and no slot, nothing is written, and once
// the fault clears A and B each read their own data (TEE-wide key).
TEST_F(SstDynamic, ASpoiledReadAtTheTablesSetUpHandsOutNoArea) {
  std::string const emmc = dir_ + "/emmc", a = ta(1), b = ta(2);
  over_emulator(emmc);
  expect_script({{"open sst_l1_client", "0"},
                 {"setkey sst_l1_client", "0"},
                 {"dynalloc A " + a + " 256", "0 caps 2"},
                 {"dynopen A", "0"},
                 {"l1write A 0 256 7 2", "0"},
                 {"close A", "0"}},
                "rpmb=0,1");
  auto writes = [&] {
    std::ifstream f(emmc + "/rpmb.log");
    unsigned n = 0;
    for (std::string l; std::getline(f, l);) n += l.rfind("write ", 0) == 0;
    return n;
  };
  std::string const table = slurp(emmc + "/rpmb.img").substr(0, 51 * 256);
  for (std::string const fault : {"2 0", "7 0"}) {
    SCOPED_TRACE("fault " + fault);
    unsigned const before = writes();
    expect_script({{"rpmbfault " + fault, "0"}, {"dynalloc B " + b + " 256", "-\\d+ caps 0"}}, "rpmb=0,0");
    EXPECT_EQ(writes(), before) << "a binding entry was written";
    EXPECT_EQ(slurp(emmc + "/rpmb.img").substr(0, 51 * 256), table);
  }
  expect_script({{"dynalloc B " + b + " 256", "0 caps 2"},
                 {"dynopen B", "0"},
                 {"l1write B 0 256 8 2", "0"},
                 {"l1read B 0 256 8 2", "0 match"},
                 {"close B", "0"},
                 {"dynalloc A " + a + " 256", "0 caps 2"},
                 {"dynopen A", "0"},
                 {"l1read A 0 256 7 2", "0 match"}},
                "rpmb=0,0");
  std::string const img = slurp(emmc + "/rpmb.img");
  Stored_entry const ea = stored_entry(img, a), eb = stored_entry(img, b);
  ASSERT_TRUE(ea.found && eb.found);
  EXPECT_TRUE(ea.start + ea.size <= eb.start || eb.start + eb.size <= ea.start) << "A and B share an area";
}

// Power cuts through the emulator. The scenario (the key programmed, the
// binding table's first set-up with A's allocation, A's data written, A
// grown and moved, B allocated) is cut after each of its device commands
// in turn, every later call failing; the whole world then restarts over the
// same emulator files. What the cut run acknowledged is stored; each of A's
// blocks holds its data or was never written (openssl deciphers them);
// acknowledged data reads back through qVsst; the allocations go on.
TEST_F(SstDynamic, APowerCutAfterAnyDeviceCommandLosesNothingAcknowledged) {
  std::string const emmc = dir_ + "/emmc", a = "123456789abcdef00102030405060708", b = ta(1);
  over_emulator(emmc);
  std::vector<std::vector<std::string>> const phases = {
      {"open sst_l1_client", "setkey sst_l1_client"},
      {"dynalloc A " + a + " 1024"},
      {"dynopen A", "info A", "l1write A 0 1024 7 3", "close A"},
      {"dynalloc A2 " + a + " 4096"},
      {"dynalloc B " + b + " 512"},
  };
  // Fault-free, with the faults cleared at the start of each phase: the
  // clears mark the phases in the command log.
  std::vector<std::pair<std::string, std::string>> baseline;
  std::vector<std::string> steps, fault_free;
  for (auto const &p : phases) {
    baseline.push_back({"rpmbfault 0 0", "0"});
    for (auto const &st : p) {
      steps.push_back(st);
      fault_free.push_back(st.rfind("dynalloc", 0) == 0 ? "0 caps 2" : "0");
      if (st == "info A") fault_free.back() = "0 128 1024 5 4";
      baseline.push_back({st, fault_free.back()});
    }
  }
  expect_script(baseline, "rpmb=0,1");
  std::vector<unsigned> per_phase;
  {
    std::ifstream f(emmc + "/rpmb.log");
    for (std::string l; std::getline(f, l);) {
      bool command = l.rfind("write ", 0) == 0 || l.rfind("read ", 0) == 0 || l.rfind("program ", 0) == 0;
      if (l == "fault 0 0")
        per_phase.push_back(0);
      else if (command && !per_phase.empty())
        ++per_phase.back();
    }
  }
  ASSERT_EQ(per_phase.size(), phases.size());
  unsigned total = 0;
  std::set<unsigned> cuts = {0};
  for (unsigned n : per_phase) {
    ASSERT_GT(n, 0u) << "a phase without device commands";
#if defined(SST_TEST_EMULATOR) || SST_TEST_UNDER_ASAN
    // Under the emulator or the address sanitizer a row takes seconds: the
    // first cut, one inside each phase and the end of each phase (the host
    // tree runs every cut).
    cuts.insert(total + n / 2);
#else
    for (unsigned k = total + 1; k < total + n; ++k) cuts.insert(k);
#endif
    total += n;
    cuts.insert(total);
  }
  // A step's line in the cut run's output (after the fault's).
  auto at = [&](std::string const &st) {
    return size_t(std::find(steps.begin(), steps.end(), st) - steps.begin() + 1);
  };
  std::string const key = openssl_partition_key(dir_, a + "."), data = pattern(7, 1024), zeros(256, '\0');
  for (unsigned k : cuts) {
    SCOPED_TRACE("power cut after " + std::to_string(k) + " of " + std::to_string(total) + " commands");
    fs::remove_all(emmc);
    std::vector<std::string> script = {"rpmbfault 7 " + std::to_string(k)};
    script.insert(script.end(), steps.begin(), steps.end());
    auto out = run({script}, "rpmb=0,1");
    ASSERT_EQ(statuses_, std::vector<int>{0});
    ASSERT_EQ(out[0].size(), script.size());
    auto const &cut = out[0];
    bool const written = cut[at("l1write A 0 1024 7 3")] == "0";
    // Every allocation the cut run acknowledged is in the stored table.
    std::string img = slurp(emmc + "/rpmb.img");
    Stored_entry ea = stored_entry(img, a);
    if (cut[at(phases[1][0])] == "0 caps 2") {
      EXPECT_TRUE(ea.found);
    }
    if (cut[at(phases[3][0])] == "0 caps 2") {
      EXPECT_EQ(ea.size, 4096u);
    }
    if (cut[at(phases[4][0])] == "0 caps 2") {
      EXPECT_TRUE(stored_entry(img, b).found);
    }
    if (k == total) {  // the cut comes after the last command: nothing failed
      EXPECT_EQ(std::vector<std::string>(cut.begin() + 1, cut.end()), fault_free);
    }
    // The restart: a boot loader that finds the key programmed says so.
    std::string state = slurp(emmc + "/rpmb.state");
    bool const keyed = state.size() == 44 && le_word(state, 4) != 0;
    std::string const readback = written ? "0 match" : "0 (match|differ)";
    auto again = expect_script({{"open sst_l1_client", "0"},
                                {"setkey sst_l1_client", "0"},
                                {"dynalloc A " + a + " 1024", "0 caps 2"},
                                {"dynopen A", "0"},
                                {"info A", "0 128 1024 5 4"},
                                {"l1read A 0 1024 7 3", readback},
                                {"close A", "0"},
                                {"dynalloc A2 " + a + " 4096", "0 caps 2"},
                                {"dynopen A2", "0"},
                                {"info A2", "0 128 4096 5 16"},
                                {"l1read A2 0 1024 7 3", readback},
                                {"dynalloc B " + b + " 512", "0 caps 2"},
                                {"dynalloc C " + ta(2) + " 256", "0 caps 2"}},
                               keyed ? "rpmb=0,0" : "rpmb=0,1");
    if (again.size() == 13) {
      EXPECT_EQ(again[5], again[10]) << "the move changed A's bytes";
    }
    img = slurp(emmc + "/rpmb.img");
    ea = stored_entry(img, a);
    ASSERT_TRUE(ea.found);
    EXPECT_EQ(ea.size, 4096u);
    for (unsigned i = 0; i < 4; ++i) {
      std::string block = img.substr(ea.start + 256 * i, 256);
      if (!written && block == zeros) continue;  // never written
      EXPECT_EQ(openssl_block(block, key, ea.keystream_block + i), data.substr(256 * i, 256)) << "block " << i;
    }
    if (HasFailure()) break;  // the first row that fails tells it
  }
}

// Virtual-RPMB mode (the monitor's RPMB mode says virtual): the binding
// table and the areas live in the agent's "rpmb.txt" (0600), not on the
// device; an area written, moved by a grow and deciphered from the file by
// openssl reads back after a restart.
TEST_F(SstDynamic, TheVirtualRpmbFileKeepsTheAreas) {
  std::string const emmc = dir_ + "/emmc", a = "123456789abcdef00102030405060708";
  over_emulator(emmc);
  expect_script(grow_script(a), "rpmb=1,0");
  std::string const file = root_ + "/data/vendor/vsk/system/rpmb.txt";
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string img = slurp(file);
  Stored_entry e = stored_entry(img, a);
  ASSERT_TRUE(e.found);
  EXPECT_EQ(e.start, kNew);
  EXPECT_EQ(e.size, 4096u);
  EXPECT_EQ(e.keystream_block, kOld / 256);
  EXPECT_EQ(img.substr(kOld, 1024), std::string(1024, '\0'));
  std::string const key = openssl_partition_key(dir_, a + ".");
  EXPECT_EQ(openssl_grown_area(img, key), pattern(7, 1024));
  expect_script({{"dynalloc A " + a + " 4096", "0 caps 2"},
                 {"dynopen A", "0"},
                 {"info A", "0 128 4096 5 16"},
                 {"l1read A 0 1024 7 3", "0 match"}},
                "rpmb=1,0");
  std::ifstream log(emmc + "/rpmb.log");
  for (std::string l; std::getline(log, l);)
    EXPECT_TRUE(l.rfind("write ", 0) != 0 && l.rfind("read ", 0) != 0) << "the device was reached: " << l;
}

// The keymaster and gatekeeper TAs share the file partition "tee_06" (its
// folder and its key), which freeing them leaves in place, and get RPMB
// areas of their own; without a "tee_06" row their allocation is refused
// with -2 while other TAs go on.
TEST_F(SstDynamic, KeymasterAndGatekeeperShareTee06) {
  std::string const km = "c09c9c5daa504b78b0e46eda61556c3a", gk = "c1882f2d885e4e13a8c8e2622461b2fa";
  over_emulator(dir_ + "/emmc");
  std::string const emulator_caps = sst_extra_;
  write_table("tee_06 vfs 100 0 0 rw\n");
  sst_extra_ += "cap sst tee_06 p_tee06 server\n";
  gates_extra_ += "gate p_tee06\n";
  std::string const tee06 = "0 /data/vendor/vsk/tee_06", tee06_key = "0 " + openssl_partition_key(dir_, "tee_06");
  expect_script({{"open sst_l1_client", "0"},
                 {"setkey sst_l1_client", "0"},
                 {"dynalloc K " + km + " 512", "0 caps 2"},
                 {"dynopen K file", "0"},
                 {"root K", tee06},
                 {"huk K 32", tee06_key},
                 {"close K", "0"},
                 {"dynalloc G " + gk + " 0", "0 caps 1"},
                 {"dynopen G file", "0"},
                 {"root G", tee06},
                 {"close G", "0"},
                 {"dynalloc T " + ta(5) + " 0", "0 caps 1"},
                 {"dynopen T file", "0"},
                 {"root T", "0 /data/vendor/vsk/" + ta(5) + "\\."},
                 {"close T", "0"},
                 {"dynalloc R " + km + " 512", "0 caps 2"},
                 {"dynopen R", "0"},
                 {"info R", "0 128 512 5 2"},
                 {"l1write R 0 512 9 3", "0"},
                 {"l1read R 0 512 9 3", "0 match"},
                 {"close R", "0"},
                 {"dynfree " + km, "0"},
                 {"dynalloc K2 " + km + " 512", "0 caps 2"},
                 {"dynopen K2 file", "0"},
                 {"root K2", tee06},
                 {"close K2", "0"}},
                "rpmb=0,1");
  write_table("");
  sst_extra_ = emulator_caps;
  gates_extra_ = "gate dyn\n";
  expect_script({{"dynalloc K " + km + " 512", "-2 caps 0"},
                 {"dynalloc G " + gk + " 0", "-2 caps 0"},
                 {"dynalloc T " + ta(5) + " 256", "0 caps 2"}},
                "rpmb=0,0");
}

TEST(SstWireTable, TheClientsRequestsMatchTheTable) {
  for (auto const &row : sst_wire::kRows) {
    std::vector<uint8_t> payload;
    for (size_t i = 0; row.payload[i]; i += 2)
      payload.push_back(uint8_t(std::stoul(std::string(row.payload + i, 2), nullptr, 16)));
    dev_msg m;
    ASSERT_EQ(sst_encode_request(&m, row.caps, row.opcode, row.level, payload.data(), payload.size()), 0);
    dev_pck pck;
    ASSERT_EQ(assemble_dev_msg(m, &pck), 0);
    // On the wire: header, length, data (the selectors stay with the sender).
    std::string hex;
    char b[3];
    unsigned caps = pck.b[0] & 0x0F;
    std::snprintf(b, sizeof b, "%02x", pck.b[0]);
    hex += b;
    for (unsigned i = 0; i <= pck.b[1 + 4 * caps]; ++i) {
      std::snprintf(b, sizeof b, "%02x", pck.b[1 + 4 * caps + i]);
      hex += b;
    }
    EXPECT_EQ(hex, row.request) << row.what;
  }
}

}  // namespace
