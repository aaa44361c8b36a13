// libqVfs in real tasks: a client task loads the library (its constructor
// keys the file cipher before main), and its file calls travel through
// lib_sst_client, qVsst, libvfs, the real gate and the normal-world driver
// to the agent's folder. What lands there is checked on the host with
// tools the project did not write: the partition key recomputed with
// `openssl dgst`, names and contents with `openssl enc -aes-256-ctr`, bytes
// with `cmp` and `xxd`.
#include <gtest/gtest.h>
#include <nw_gate_world_programs.h>
#include <nw_test_keys.h>
#include <nw_test_run.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr unsigned long long kPage = 0x30000000;
constexpr unsigned long long kPageSize = 0x100000;

using nw_test::shell;

// n bytes of a pattern as hexadecimal.
std::string bytes_hex(size_t n, unsigned seed) {
  std::string h;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", unsigned(seed * 31 + i * 9 + 1) & 0xFF);
    h += b;
  }
  return h;
}

// The pattern vfs_peer writes for "pwrite NAME COUNT SEED".
std::string peer_pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(uint8_t(seed * 31 + i * 7 + i / 251));
  return s;
}

class Vfs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(nw_test::add_normal_world_memory(kPage, kPageSize)); }

  void SetUp() override {
#ifdef VFS_TEST_EMULATOR
    nw_test::use_emulator(VFS_TEST_EMULATOR);
#endif
    char tmpl[] = "/tmp/qvfs_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    root_ = dir_ + "/root";
    part_ = root_ + "/data/vendor/vsk/sst_client";
    fs::create_directories(root_ + "/data/vendor/vsk");
    table_ = dir_ + "/partitions.tbl";
    std::ofstream(table_) << "sst_client vfs 100 0 0 rw\nsst_other vfs 100 0 0 rw\ntee_00 vfs 100 0 0 rw\n";
    key_ = partition_key("sst_client");
    ASSERT_EQ(key_.size(), 64u);
  }

  void TearDown() override { fs::remove_all(dir_); }

  std::string partition_key(std::string const &name) { return nw_test::openssl_partition_key(dir_, name); }

  // A file name as the enciphered family stores it, made by openssl.
  std::string enc_name(std::string const &name) {
    return nw_test::openssl_ctr_name(key_, name);
  }
  // A stored file deciphered by openssl, as hexadecimal.
  std::string deciphered(std::string const &path) {
    return nw_test::openssl_ctr_decipher_hex(key_, path);
  }
  std::string stored_hex(std::string const &path) { return shell("xxd -p -c 100000000 '" + path + "'"); }

  // Runs qVsst in the gate's first phase and one vfs_peer task per script;
  // each task's result lines (after its first, the TEE coming up).
  std::vector<std::vector<std::string>> run(std::vector<std::vector<std::string>> const &scripts) {
    nw_test::Gate_world w = nw_test::gate_world_of_this_build(root_, dir_ + "/monitor.record", kPage, kPageSize);
    w.phase1 = {"task sst " QVSST "\nset sst SST_PARTITION_TABLE=" + table_ +
                "\ncap sst TZ_msg msg\ncap sst TZ_vfs vfs\ncap sst TZ_sem sem\ncap sst memory_client_ns mcns\n"
                "cap sst TZ_key key\ncap sst sst_client p_client server\ncap sst sst_other p_other server\n"
                "cap sst tee_00 p_tee00 server\n"
                "phase 1 sst"};
    std::string cfg = "gate p_client\ngate p_other\ngate p_tee00\n" + w.config();
    std::vector<std::string> names;
    for (size_t i = 0; i < scripts.size(); ++i) {
      std::string name = "peer" + std::to_string(i);
      std::ofstream s(dir_ + "/" + name + ".script");
      s << "wait_ready\n";
      for (auto const &l : scripts[i]) s << l << "\n";
      cfg += "task " + name + " " VFS_PEER " " + dir_ + "/" + name + ".script " + dir_ + "/" + name + ".out\n" +
             "cap " + name + " sst_client p_client\ncap " + name + " sst_other p_other\ncap " + name +
             " tee_00 p_tee00\ncap " + name + " nw_control ctl\n";
      names.push_back(name);
    }
    auto services = nw_test::Gate_world::services();
    services.push_back("sst");
    std::string err;
    statuses_ = nw_test::run_clients(cfg, names, services, &err);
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
    return out;
  }

  // One task whose lines are "OPERATION => WANTED" (a regular expression).
  void expect_script(std::vector<std::pair<std::string, std::string>> const &steps) {
    std::vector<std::string> script;
    for (auto const &s : steps) script.push_back(s.first);
    auto out = run({script});
    ASSERT_EQ(statuses_, std::vector<int>{0});
    ASSERT_EQ(out[0].size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i)
      EXPECT_TRUE(std::regex_match(out[0][i], std::regex(steps[i].second)))
          << "step " << i << ": " << steps[i].first << "\n  got  " << out[0][i] << "\n  want " << steps[i].second;
  }

  std::set<std::string> tree() const {
    std::set<std::string> t;
    for (auto const &e : fs::recursive_directory_iterator(part_)) t.insert(e.path().string().substr(part_.size()));
    return t;
  }

  std::string dir_, root_, part_, table_, key_;
  std::vector<int> statuses_;
};

// The offset table: files the task writes through qv_pf_ts_cp_*, read back
// through the task and deciphered from outside by openssl.
TEST_F(Vfs, EncipheredFilesMatchOpensslAtEveryOffset) {
  std::string const p40 = bytes_hex(40, 1), p10 = bytes_hex(10, 2), p7 = bytes_hex(7, 3);
  std::string const zeros = "0{60}";
  std::string const data1 = enc_name("data1"), same = enc_name("same");
  expect_script({
      // 5 bytes at offset 13 cross a 16-byte block.
      {"copen f /data1 0x42", "fd"},
      {"cwrite f " + p40, "40"},
      {"clseek f 13 0", "13"},
      {"cread f 5", "5 " + p40.substr(26, 10)},
      {"cclose f", "0"},
      // The plain family reads the ciphertext, under the enciphered name.
      {"open p " + data1 + " 0", "fd"},
      {"read p 40", "40 [0-9a-f]{80}"},
      {"close p", "0"},
      // 0x8000 + 1 bytes: the second chunk at offset 0x8000.
      {"copen b /big 0x42", "fd"},
      {"cpwrite b 32769 5", "32769"},
      {"clseek b 0 0", "0"},
      {"cpread b 32769 5", "32769 match"},
      {"cclose b", "0"},
      // Append: enciphered for the offset of the file's end.
      {"copen a /app 0x42", "fd"},
      {"cwrite a " + p10, "10"},
      {"cclose a", "0"},
      {"copen a /app 0x441", "fd"},
      {"cwrite a " + p7, "7"},
      {"cclose a", "0"},
      // Seek 100 past the end, write 1 byte: 100 enciphered zeros first;
      // a write of 0 bytes past the end fills the gap too.
      {"copen g /gap 0x42", "fd"},
      {"cwrite g " + p10, "10"},
      {"clseek g 110 0", "110"},
      {"cwrite g ab", "1"},
      {"clseek g 10 0", "10"},
      {"cread g 101", "101 0{200}ab"},
      {"clseek g 150 0", "150"},
      {"cwrite g -", "0"},
      {"csize g", "150"},
      {"cclose g", "0"},
      // Truncate 10 to 40: 30 zeros, position unchanged.
      {"copen t /trunc 0x42", "fd"},
      {"cwrite t " + p10, "10"},
      {"clseek t 4 0", "4"},
      {"ctruncate t 40", "0"},
      {"ctell t", "4"},
      {"clseek t 10 0", "10"},
      {"cread t 40", "30 " + zeros},
      {"clseek t 20 0", "20"},
      {"ccut t", "0"},
      {"csize t", "20"},
      {"badfd n", "ok"},
      {"ccut n", "-1 e9"},
      {"cclose t", "0"},
      // Equal names in two folders; folder names stay plain.
      {"mkdir /d1 0700", "0"},
      {"mkdir /d2 0700", "0"},
      {"copen x /d1/same 0x42", "fd"},
      {"cwrite x " + p7, "7"},
      {"cclose x", "0"},
      {"copen y /d2/same 0x42", "fd"},
      {"cwrite y " + p10, "10"},
      {"cclose y", "0"},
      {"cexist /d2/same", "1"},
      {"cexist /d2/other", "0"},
  });
  EXPECT_EQ(deciphered(part_ + "/" + data1), p40);
  EXPECT_NE(stored_hex(part_ + "/" + data1), p40);
  std::string big_plain = shell("openssl enc -d -aes-256-ctr -K " + key_ + " -iv " + std::string(32, '0') +
                                " -in '" + part_ + "/" + enc_name("big") + "' | sha256sum");
  std::string want = peer_pattern(32769, 5);
  std::ofstream(dir_ + "/big.plain", std::ios::binary) << want;
  EXPECT_EQ(big_plain, shell("sha256sum < " + dir_ + "/big.plain"));
  EXPECT_EQ(deciphered(part_ + "/" + enc_name("app")), p10 + p7);
  EXPECT_EQ(deciphered(part_ + "/" + enc_name("gap")), p10 + std::string(200, '0') + "ab" + std::string(78, '0'));
  EXPECT_EQ(deciphered(part_ + "/" + enc_name("trunc")), p10 + std::string(20, '0'));
  EXPECT_EQ(deciphered(part_ + "/d1/" + same), p7);
  EXPECT_EQ(deciphered(part_ + "/d2/" + same), p10);
  EXPECT_EQ(tree(), (std::set<std::string>{"/" + data1, "/" + enc_name("big"), "/" + enc_name("app"),
                                           "/" + enc_name("gap"), "/" + enc_name("trunc"), "/d1", "/d1/" + same,
                                           "/d2", "/d2/" + same}));
}

// The plain family, the stdio-like layer and the wrappers: results, library
// errors and errno, and the bytes on the agent's side compared with cmp.
TEST_F(Vfs, PlainFamilyAndStdioLayer) {
  expect_script({
      {"open f /plain 0x42", "fd"},
      {"pwrite f 1000 4", "1000"},
      {"eof f", "1"},
      {"move f -1", "-1 e22"},
      {"move f 10", "10"},
      {"eof f", "0"},
      {"close f", "0"},
      // Equal paths: 0, library error 22, nothing sent.
      {"seterr 0", "0"},
      {"rename /plain /plain", "0"},
      {"error", "22"},
      {"seterr 0", "0"},
      {"copy /plain /plain", "0"},
      {"error", "22"},
      {"copy /plain /L2/copy", "0"},
      {"rename /L2/copy /moved", "0"},
      {"exist /L2/moved", "1"},
      {"exist /L2moved", "0"},  // "/L2" without its slash is a name of its own
      {"rename - /x", "-1 e22"},
      {"unlink -", "-1 e22"},
      {"open z - 0", "-1 e22"},
      // A negative descriptor is refused before any request.
      {"badfd n", "ok"},
      {"read n 4", "-1 e9"},
      {"write n 00", "-1 e9"},
      {"lseek n 0 0", "-1 e9"},
      {"close n", "-1 e9"},
      {"wread n 4", "-1 errno 9"},
      {"access", "-1 errno 38"},
      // Modes of f_fopen.
      {"fopen a /plain rb+", "h"},
      {"fgetflag a", "2"},
      {"fclose a", "0"},
      {"fopen a /plain r+", "h"},
      {"fgetflag a", "2"},
      {"fclose a", "0"},
      {"fopen a /plain r", "h"},
      {"fgetflag a", "0"},
      {"fclose a", "0"},
      {"fopen a /plain xb", "NULL errno 22"},
      {"fopen a /plain -", "NULL errno 22"},
      {"wfopen a /missing r", "NULL errno 2"},
      // Lines, characters and items.
      {"fopen w /lines w", "h"},
      {"fgetflag w", "577"},  // 0x241
      {"fputs w abcdefghij", "10"},
      {"fwrite w 0a7879", "3"},
      {"fclose w", "0"},
      {"fopen r /lines r", "h"},
      {"fgets r 1", "NULL untouched"},
      {"fgets r 4", "616263"},
      {"fgets r 4", "646566"},
      {"fgets r 4", "676869"},
      {"fgets r 4", "6a0a"},
      {"fgetc r", "120"},
      {"fgets r 4", "79"},
      {"fgets r 4", "NULL untouched"},
      {"fgetc r", "-1 e\\d+"},
      {"feof r", "1"},
      {"fclose r", "0"},
      // f_fread counts bytes, not items.
      {"fopen t /ten w+", "h"},
      {"fputs t abcdefghij", "10"},
      {"fseek t 0 0", "0"},
      {"fread t 4 3", "10 6162636465666768696a"},
      {"fread t 65536 65537", "-1 e22"},  // size x count past 32 bits
      {"fread t 1024 2097152", "-1 e22"},  // past INT_MAX
      {"read t -1", "-1 e22"},
      {"ftell t", "10"},
      {"fclose t", "0"},
      {"fopen a /lines a", "h"},
      {"fappend a", "1"},
      {"fputs a z", "1"},
      {"fclose a", "0"},
      {"mkdir /d 0700", "0"},
      {"rmdir /d", "0"},
      {"rmdir /d", "-1 e2"},
  });
  std::ofstream(dir_ + "/plain.want", std::ios::binary) << peer_pattern(1000, 4);
  std::ofstream(dir_ + "/lines.want", std::ios::binary) << "abcdefghij\nxyz";
  EXPECT_EQ(system(("cmp -s " + dir_ + "/plain.want " + part_ + "/plain").c_str()), 0);
  EXPECT_EQ(system(("cmp -s " + dir_ + "/plain.want " + part_ + "/moved").c_str()), 0);
  EXPECT_EQ(system(("cmp -s " + dir_ + "/lines.want " + part_ + "/lines").c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat((part_ + "/plain").c_str(), &st), 0);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0660u & ~mask);  // the agent creates under its umask
  EXPECT_EQ(tree(), (std::set<std::string>{"/plain", "/moved", "/lines", "/ten"}));
}

// What the library mends: an existence test that cannot tell says so, a
// name that would not fit is refused before any request, a short storage
// write ends the enciphered write, an unkeyed cipher refuses, and the key
// query uses the task's open session.
TEST_F(Vfs, ExistNamesShortWritesAndKeys) {
  std::string const a128(128, 'a'), a129(129, 'a'), a200(200, 'n'), dir100(100, 'x'), dir255(255, 'x');
  std::string const p20 = bytes_hex(20, 7);
  expect_script({
      // Busy partition: the task's own session holds it.
      {"sstopen sst_client", "0"},
      {"exist /plain", "-1 e5"},
      {"cexist /plain", "-1 e5"},
      {"huk sst_client 32", "0 " + key_},  // over that session
      {"sstclose", "0"},
      // The agent fails the open (the second open of the command: the
      // first sees that the partition's folder is there) with EMFILE.
      {"open keep /keep 0x42", "fd"},
      {"huk sst_client 32", "0 " + key_},  // over the file connection's session
      {"huk sst_client 16", "-22 -"},
      {"exist /missing", "0"},
      {"error", "2"},
      {"force -24 17 1", "0"},
      {"exist /missing", "-1 e24"},
      {"exist /keep", "1"},
      {"force -24 17 1", "0"},
      {"exist /keep", "-1 e24"},
      {"force -24 17 1", "0"},
      {"cexist /keep", "-1 e24"},
      // Names: the enciphered path must fit 256 characters.
      {"cpath d/a", "0 d/" + enc_name("a")},
      {"cpath d/", "0 d/"},
      {"cpath " + a128, "0 " + enc_name(a128)},
      {"cpath " + a129, "-1 e36"},
      {"cpath " + dir100 + "/" + std::string(77, 'a'), "0 " + dir100 + "/" + enc_name(std::string(77, 'a'))},
      {"cpath " + dir100 + "/" + std::string(78, 'a'), "-1 e36"},
      {"cpath " + dir255 + "/", "0 " + dir255 + "/"},
      {"cpath " + std::string(300, 'x') + "/", "-1 e36"},
      {"counted copen l " + a200 + " 0x42", "-1 e36 requests 0"},
      {"counted cexist " + a200, "-1 e36 requests 0"},
      {"counted cunlink " + a200, "-1 e36 requests 0"},
      {"counted crename /ok " + a200, "-1 e36 requests 0"},
      // A short write on the second chunk ends the call with the total.
      {"copen s /short 0x42", "fd"},
      {"force 1000 19 1", "0"},
      {"cpwrite s 65636 6", "33768"},
      {"cclose s", "0"},
      {"close keep", "0"},
      // Unkeyed: a partition whose key the server refuses.
      {"init " + std::string(32, 'n'), "-2"},
      {"init " + std::string(31, 'n'), "1"},
      {"init tee_00", "-4"},
      {"copen u /u 0x42", "-1 e5"},
      {"cpath abc", "-1 e5"},
      {"cdata 00", "-1"},
      {"open u /u 0x42", "fd"},  // plain files still work
      {"cwrite u 00", "-1 e5"},
      {"cread u 1", "-1 e5"},
      {"close u", "0"},
      // Keyed for another partition: its key enciphers this partition's files.
      {"init sst_other", "0"},
      {"copen o /other 0x42", "fd"},
      {"cwrite o " + p20, "20"},
      {"cclose o", "0"},
      {"init -", "0"},
      {"cdata 00112233", "0 [0-9a-f]{8} 00112233"},
  });
  std::string shortf = part_ + "/" + enc_name("short");
  EXPECT_EQ(fs::file_size(shortf), 65536u);  // the third chunk was not sent
  std::ofstream(dir_ + "/short.want", std::ios::binary) << peer_pattern(33768, 6);
  EXPECT_EQ(shell("openssl enc -d -aes-256-ctr -K " + key_ + " -iv " + std::string(32, '0') + " -in '" + shortf +
                  "' | head -c 33768 | cmp - " + dir_ + "/short.want && echo same"),
            "same");
  std::string other_key = partition_key("sst_other");
  std::string other_name = nw_test::openssl_ctr_name(other_key, "other");
  EXPECT_EQ(nw_test::openssl_ctr_decipher_hex(other_key, part_ + "/" + other_name), p20);
  EXPECT_EQ(tree(), (std::set<std::string>{"/keep", "/" + enc_name("short"), "/u", "/" + other_name}));
}

// A task that wrote and closed a file, and one killed with a file open: a
// task started after them keys the cipher again and reads the same
// plaintext (the partition of the killed task is reclaimed by the server).
// Both tasks' constructors open the one partition at start-up, so one of
// them may meet it busy: the first task waits until the second is past its
// constructor (the fifo opens once both ends are there) and keys again.
TEST_F(Vfs, FilesOutliveTheirTask) {
  std::string fifo = dir_ + "/pid.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string const p30 = bytes_hex(30, 8), p12 = bytes_hex(12, 9);
  auto out = run({{"pidfifo " + fifo, "init -", "copen r /kept 0x42", "cwrite r " + p30, "cclose r",
                   "copen k /open 0x42", "cwrite k " + p12, "die"},
                  {"await_exit " + fifo, "init -", "copen r /kept 0", "cread r 100", "cclose r", "copen k /open 2",
                   "cread k 100", "cclose k"}});
  ASSERT_EQ(statuses_, (std::vector<int>{1000 + SIGKILL, 0}));
  EXPECT_EQ(out[0], (std::vector<std::string>{"sent", "0", "fd", "30", "0", "fd", "12"}));
  EXPECT_EQ(out[1], (std::vector<std::string>{"ended", "0", "fd", "30 " + p30, "0", "fd", "12 " + p12, "0"}));
  EXPECT_EQ(deciphered(part_ + "/" + enc_name("kept")), p30);
}

}  // namespace
