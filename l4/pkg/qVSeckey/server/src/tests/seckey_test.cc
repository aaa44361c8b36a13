// The key server as a task, with the memory, semaphore and normal-world
// services and a client task over the host IPC layer; the normal world's
// files are the agent's folder on the host: keys by index and by label against SHA-256 computed
// here with OpenSSL, device information, the encrypted log key decrypted
// with the certificate's private key, and TA images checked with OpenSSL's
// AES-128-CTR.
#include <gtest/gtest.h>
#include <l4/host/launcher.h>
#include <l4/host/phys_mem.h>
#include <nw_control_protocol.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using L4Re::Host::World;

// Four consecutive 0x1000-byte pages start here and exactly fill the 0x4000 bytes that
// SetUpTestSuite registers as secure memory. Another page needs a larger region there too.
constexpr l4_uint64_t kPages = 0x90000000;
constexpr l4_uint64_t kGoodPage = kPages;
constexpr l4_uint64_t kBadBootMagicPage = kPages + 0x1000;
constexpr l4_uint64_t kBadKeyMagicPage = kPages + 0x2000;
constexpr l4_uint64_t kLongSecretPage = kPages + 0x3000;
// The normal world's file page: a request and a whole 512000-byte chunk.
constexpr l4_uint64_t kNwPage = 0xA0000000;
// The same constant sizes the registered region and is passed in decimal to the normal-world task,
// so both sides agree on the range. It is 1048576 bytes, which leaves room beyond one 512000-byte
// chunk.
constexpr l4_uint64_t kNwPageSize = 0x100000;
constexpr uint32_t kMagic = 0x434D4254;
constexpr uint32_t kChipCode = 0x6789;

// What the good key page holds.
Bytes pattern(size_t n, uint8_t start) {
  // Steps of 3 modulo 256 repeat only after 256 bytes, so a shifted or misplaced copy of a field
  // does not compare equal. Starting at 0xC0, the 32nd byte is 0xC0 + 93, which wraps to 0x1D.
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(start + i * 3);
  return b;
}
Bytes const kKeyMaterial = pattern(32, 0x10);
Bytes const kRootSecret = pattern(16, 0x40);
Bytes const kBlob = pattern(20, 0x80);  // of 32 bytes in the record
Bytes const kSerial = pattern(12, 0xA0);  // recorded length 15
Bytes const kBootData = pattern(32, 0xC0);

Bytes text(std::string const &s) { return Bytes(s.begin(), s.end()); }

std::string hex(Bytes const &b) {
  static char const d[] = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto const &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The derivation, computed independently: SHA-256(data, 0000, constant[0:6], label).
Bytes kdf(Bytes const &data, Bytes const &label) {
  char const *constant = QVSECKEY_KDF_CONSTANT;
  // The label is appended without a length or terminator, so an empty one is still valid: with K0
  // as data the hash then covers 32 + 4 + 6 = 42 bytes.
  Bytes in = cat({data, Bytes(4, 0), Bytes(constant, constant + 6), label});
  Bytes out(32);
  SHA256(in.data(), in.size(), out.data());
  return out;
}

// The position is the number of the key, not the index a client asks for. The expected results
// place K0 to K8 at request indexes 2 to 10 and K9 to K16 at 16 to 23.
char const *const kSetLabels[17] = {"qrnrot", "tee_k1", "tee_k2", "tee_k3", "tee_k4", "tee_k5",
                                    "tee_k6", "tee_k7", "tee_k8", "tee_k9", "tee_kA", "tee_kB",
                                    "tee_kC", "tee_kD", "tee_kE", "tee_kF", "tee_sk"};
Bytes key_k(unsigned i) {
  // The keys form two levels: K0 comes from the root secret, and the others come from K0 with
  // their own label. i must be below 17, the size of the label table.
  Bytes k0 = kdf(kRootSecret, text(kSetLabels[0]));
  return i == 0 ? k0 : kdf(k0, text(kSetLabels[i]));
}
// Derived from K0 like K1 to K16, but its label is not in kSetLabels, so key_k cannot produce it.
Bytes log_key() { return kdf(key_k(0), text("logkey")); }

void put32(uint8_t *p, uint32_t v) {
  // Shifting fixes little-endian order whatever the host uses: 0x6789 is stored as 89 67 00 00,
  // the bytes expected for index 15.
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Builds one page with a boot record at 256 and a key record at 768; the three arguments are what
// the bad pages vary. A failed ASSERT returns from this helper only, which is also why it has to
// return void.
void write_page(l4_uint64_t pa, uint32_t boot_magic, uint32_t key_magic, uint32_t secret_len) {
  auto *p = static_cast<uint8_t *>(L4Re::Host::phys_mem_map(pa, 0x1000));
  ASSERT_NE(p, nullptr);
  // The filler is non-zero so that a field read from the wrong offset does not pass for an empty
  // one.
  std::memset(p, 0x5A, 0x1000);
  uint8_t *b = p + 256, *k = p + 768;
  put32(b, boot_magic);
  std::memcpy(b + 0xCC, kBootData.data(), 32);
  std::memset(b + 0xEC, 0, 8);
  b[0xEC] = 0xC0;
  put32(b + 0xF4, kChipCode);
  put32(k, key_magic);
  std::memcpy(k + 8, kKeyMaterial.data(), 32);
  std::memcpy(k + 0x28, kRootSecret.data(), 16);
  // The field is 32 bytes but the blob only 20, so the last 12 are zero rather than filler. The
  // length at 0x58 says 20, and that is how many bytes index 11 must return.
  std::memset(k + 0x38, 0, 32);
  std::memcpy(k + 0x38, kBlob.data(), kBlob.size());
  put32(k + 0x58, uint32_t(kBlob.size()));
  // Only the recorded length varies. The secret's field runs from 0x28 to 0x38, 16 bytes, so a
  // length of 17 claims one byte of the blob that follows.
  put32(k + 0x5C, secret_len);
  put32(k + 0x60, 15);
  // This is the last field written: it ends at 768 + 0x64 + 12 = 880. That is why the init test
  // uses a length of 879 as the one just too short.
  std::memcpy(k + 0x64, kSerial.data(), 12);
  L4Re::Host::phys_mem_unmap(p, 0x1000);
}

std::string init_cmd(l4_uint64_t pa) {
  // The address travels as two 32-bit words, low half first. kGoodPage gives "2415919104 0", and
  // 0x7000000000000 gives "0 458752".
  return "call key 1 " + std::to_string(uint32_t(pa)) + " " + std::to_string(uint32_t(pa >> 32)) + " 4096";
}

// A file that cannot be opened gives an empty string, the same as an empty file, so callers check
// the size or the full content.
std::string read_file(std::string const &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Bytes as the devinf reply words (four a word, little-endian), in decimal.
std::string as_words(Bytes const &b) {
  // Each word brings its own leading space, so the result is appended directly to a status or
  // length. A short last group leaves the upper bytes of its word zero; the 20-byte blob makes
  // five words.
  std::string s;
  for (size_t i = 0; i < b.size(); i += 4) {
    uint32_t w = 0;
    for (size_t j = 0; j < 4 && i + j < b.size(); ++j) w |= uint32_t(b[i + j]) << (8 * j);
    s += " " + std::to_string(w);
  }
  return s;
}

// The physical memory is set up once and shared by the tests, while each test gets its own
// directory. Each run() starts a fresh set of tasks, so initialisation and sessions do not carry
// over to the next run, but files under dir_ do. Tests with several runs depend on this.
class Seckey : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The order is fixed: the memory must exist before regions are added, and a region before
    // write_page can map pages in it.
    ASSERT_EQ(L4Re::Host::phys_mem_create(), 0);
    ASSERT_EQ(L4Re::Host::phys_mem_add(kPages, 0x4000, World::Secure), 0);
    ASSERT_EQ(L4Re::Host::phys_mem_add(kNwPage, kNwPageSize, World::Normal), 0);
    write_page(kGoodPage, kMagic, kMagic, 16);
    // Both magics are wrong but equal to each other, so comparing one record with the other is not
    // enough to refuse this page.
    write_page(kBadBootMagicPage, kMagic + 1, kMagic + 1, 16);
    write_page(kBadKeyMagicPage, kMagic, kMagic + 1, 16);
    write_page(kLongSecretPage, kMagic, kMagic, 17);
  }

  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qvseckey_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Parents are listed before their children because mkdir creates one level at a time.
    for (char const *d : {"/rom", "/nw", "/nw/data", "/nw/data/vendor", "/nw/data/vendor/vsk",
                          "/nw/data/vendor/vsk/ta", "/nw/mnt", "/nw/mnt/vendor", "/nw/mnt/vendor/persist"})
      ASSERT_EQ(mkdir((dir_ + d).c_str(), 0700), 0);
    // The boot modules are read relative to the task's directory.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }

  void TearDown() override {
    // Step out of the directory before it is removed, so the test process is not left with a
    // deleted working directory.
    ASSERT_EQ(chdir("/"), 0);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  // Whatever the source is called, the copy is always rom/log.crt, so a test changes the
  // certificate's content and not the name it is found under.
  void use_cert(char const *name) {
    std::ifstream in(std::string(SECKEY_TESTDATA) + "/" + name, std::ios::binary);
    std::ofstream out(dir_ + "/rom/log.crt", std::ios::binary);
    out << in.rdbuf();
  }

  std::string nw(std::string const &path) { return dir_ + "/nw" + path; }

  // Runs the server and the client with the commands; the client's lines.
  // Without announced the normal world has not announced its file page.
  std::vector<std::string> run(std::vector<std::string> const &cmds, bool announced = true) {
#ifdef SECKEY_TEST_EMULATOR
    setenv("L4RE_EXEC_WRAPPER", SECKEY_TEST_EMULATOR, 1);
#endif
    std::string out = dir_ + "/peer.out";
    std::string script;
    // The commands end up as plain arguments on one configuration line, and the client splits them
    // by token. A value therefore cannot contain a space, and each number must begin with a digit,
    // as the client stops collecting words at the first token that does not.
    for (auto const &c : cmds) script += " " + c;
    // Gates are declared first, then each task with the capabilities it gets by name. The word
    // "server" marks the side that answers a gate; the same gate without it goes to the callers.
    // The two memory services are the same program, told apart by the "ns" argument.
    std::string cfg = std::string("gate key\ngate dev\ngate cry\ngate mc\ngate mcns\ngate sem\ngate vfs\ngate ctl\n") +
                      "task mc " SECKEY_TEST_MEMORY "\ncap mc memory_client mc server\n"
                      "task mcns " SECKEY_TEST_MEMORY " ns\ncap mcns memory_client_ns mcns server\n"
                      "task semd " SECKEY_TEST_SEM "\ncap semd TZ_sem sem server\n"
                      "task nw " SECKEY_TEST_NORMAL_WORLD " " + dir_ + "/nw " + std::to_string(kNwPage) + " " +
                      std::to_string(kNwPageSize) + (announced ? " announced" : "") + "\ncap nw TZ_vfs vfs server\ncap nw nw_control ctl server\n"
                      "task seckey " SECKEY_TEST_SERVER "\n"
                      "cap seckey TZ_key key server\ncap seckey TZ_devinf dev server\n"
                      "cap seckey TZ_crypto cry server\ncap seckey memory_client mc\n"
                      "cap seckey memory_client_ns mcns\ncap seckey TZ_sem sem\ncap seckey TZ_vfs vfs\n"
                      "task peer " SECKEY_TEST_PEER " " + out + script + "\n"
                      "cap peer TZ_key key\ncap peer TZ_devinf dev\ncap peer TZ_crypto cry\ncap peer nw_control ctl\n";
    // The tasks' output (the server's log) goes to a file.
    std::string log_path = dir_ + "/tasks.log";
    // Flush before redirecting, or text still buffered by the test framework would land in the log
    // file. The redirection has to be in place before the tasks start, since they inherit
    // descriptor 1.
    fflush(stdout);
    int saved = dup(1);
    int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(log_fd, 0);
    dup2(log_fd, 1);
    close(log_fd);
    {
      L4Re::Host::Launcher l;
      std::string err;
      EXPECT_TRUE(l.load(cfg, &err)) << err;
      EXPECT_TRUE(l.start(&err)) << err;
      L4Re::Host::Task_process::Exit how;
      // Only the client ends by itself, and its exit shows that the result file is complete. It
      // returns 0 once all commands have run; 2, 3 and 4 mean a file, buffer or command problem.
      EXPECT_EQ(l.task("peer")->wait(-1, &how), 0);
      EXPECT_TRUE(how.exited && how.status == 0) << "client status " << how.status << " signal " << how.signal;
      for (char const *service : {"seckey", "nw", "semd", "mcns", "mc"})
        if (auto *t = l.task(service)) t->kill(SIGKILL);
      // Once the killed services have been collected nothing writes to the log any more, so it can
      // be read in full below.
      l.wait_all();
    }
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    log_ = read_file(log_path);
    std::vector<std::string> lines;
    std::istringstream in(read_file(out));
    // There is one line for each command except "put", which prints nothing. Tests that index the
    // result must leave the puts out of their count.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string dir_;
  std::string log_;  // what the tasks printed during the last run
};

// True when neither the bytes nor their hexadecimal text are in the log.
bool absent_from(std::string const &log, Bytes const &secret) {
  std::string raw(secret.begin(), secret.end());
  std::string h = hex(secret), H = h;
  for (char &c : H) c = char(toupper(c));
  return log.find(raw) == std::string::npos && log.find(h) == std::string::npos &&
         log.find(H) == std::string::npos;
}

// The rows run in order within one server, so their position matters: the refusals come before the
// good page, and the failed inits are followed by a request showing that they left nothing usable
// behind. An unknown operation also answers -38, so the "initialised" row is the one that proves
// the init worked.
TEST_F(Seckey, EveryServiceRefusesUntilInitialisedAndInitChecksThePage) {
  struct {
    char const *what;
    std::string cmd;
    std::string expect;
  } const cases[] = {
      {"open session", "call key 2", "-38"},
      {"get key", "call key 3 1 1", "-38"},
      {"close session", "call key 4 1", "-38"},
      {"derive key", "call key 5 1 6", "-38"},
      {"unknown TZ_key operation", "call key 9", "-38"},
      {"devinf blob", "call dev 1", "-38"},
      {"devinf serial", "call dev 5", "-38"},
      {"crypto encrypt", "call cry 0 0 0 0 0 35", "-38"},
      {"crypto operation 7 does nothing", "call cry 7", "0"},
      {"boot magic wrong", init_cmd(kBadBootMagicPage), "-38"},
      {"key magic differs", init_cmd(kBadKeyMagicPage), "-38"},
      {"root secret longer than its field", init_cmd(kLongSecretPage), "-38"},
      {"page outside physical memory", init_cmd(0x7000000000000ull), "-38"},
      // The records run past the mapping of a short length: refused, not read.
      {"address inside a page, short length",
       "call key 1 " + std::to_string(uint32_t(kLongSecretPage + 0xF00)) + " 0 256", "-38"},
      {"length short of the key record", "call key 1 " + std::to_string(uint32_t(kGoodPage)) + " 0 879", "-38"},
      {"still refusing after failed inits", "call dev 2", "-38"},
      {"good page", init_cmd(kGoodPage), "0 0"},
      {"initialised", "call dev 3", "0 0"},
      {"unknown devinf operation", "call dev 6", "-38"},
  };
  std::vector<std::string> cmds;
  for (auto const &c : cases) cmds.push_back(c.cmd);
  auto lines = run(cmds);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].expect) << cases[i].what;
}

TEST_F(Seckey, KeysByIndexAndByLabelMatchSha256) {
  Bytes fill(32, 0xEE);
  // The client fills the page with 0xEE before each "get" and shows its first 32 bytes. For the
  // 20-byte blob the expected text is thus the blob followed by twelve ee bytes, which proves that
  // nothing was written past the length.
  auto page_of = [&](Bytes const &data) {
    Bytes p = fill;
    std::memcpy(p.data(), data.data(), std::min<size_t>(32, data.size()));
    return hex(p);
  };
  Bytes modulus;
  // Two hexadecimal digits make a byte, so 64 digits give the 32 bytes of the modulus that the
  // client shows out of 256.
  for (size_t i = 0; i < 64; i += 2) modulus.push_back(uint8_t(std::stoul(std::string(QVSECKEY_RSA_MODULUS).substr(i, 2), nullptr, 16)));
  struct {
    std::string what, cmd;
    std::string expect;
  } cases[] = {
      {"index 1 key material", "get 1", "0 32 | " + page_of(kKeyMaterial)},
      {"index 2 K0", "get 2", "0 32 | " + page_of(key_k(0))},
      {"index 3 K1", "get 3", "0 32 | " + page_of(key_k(1))},
      {"index 10 K8", "get 10", "0 32 | " + page_of(key_k(8))},
      {"index 11 device blob of 20", "get 11", "0 20 | " + page_of(kBlob)},
      {"index 12 RSA modulus", "get 12", "0 256 | " + hex(modulus)},
      {"index 13 exponent", "get 13", "0 4 | " + page_of({1, 0, 1, 0})},
      {"index 14 status block", "get 14", "0 32 | " + page_of(cat({{0x80}, Bytes(31, 0)}))},
      {"index 15 chip code", "get 15", "0 4 | " + page_of({0x89, 0x67, 0, 0})},
      {"index 16 K9", "get 16", "0 32 | " + page_of(key_k(9))},
      {"index 23 K16", "get 23", "0 32 | " + page_of(key_k(16))},
      {"index 0 writes nothing", "get 0", "0 | " + hex(fill)},
      {"index 24 writes nothing", "get 24", "0 | " + hex(fill)},
      {"label tee_00 is K0", "derive " + hex(text("tee_00")), "0 32 | " + hex(key_k(0))},
      {"tee_00 and one more byte derives", "derive " + hex(text("tee_00x")),
       "0 32 | " + hex(kdf(key_k(0), text("tee_00x")))},
      {"any label", "derive " + hex(text("sst_file_key")), "0 32 | " + hex(kdf(key_k(0), text("sst_file_key")))},
      {"empty label", "derive -", "0 32 | " + hex(kdf(key_k(0), {}))},
      {"devinf blob", "call dev 1", "0 20" + as_words(kBlob)},
      {"devinf chip code", "call dev 2", "0 " + std::to_string(kChipCode)},
      {"devinf boot bytes", "call dev 4", "0" + as_words(kBootData)},
      {"devinf serial: 12 of 15", "call dev 5", "0 12" + as_words(kSerial)},
      {"label longer than the page", "call key 5 1 4097", "-22"},
      {"initialising again", init_cmd(kGoodPage), "0 0"},
      {"keeps the open session", "get 2", "0 32 | " + page_of(key_k(0))},
      {"unknown handle", "call key 3 77 2", "-38"},
      {"close", "close", "0"},
      {"closed handle", "call key 3 1 2", "-38"},
  };
  // These two commands precede the table, hence the offset of 2 below. The rows share the session
  // opened here, and those that spell out handle 1 rely on it being the first; closing it must
  // stay near the end.
  std::vector<std::string> cmds = {init_cmd(kGoodPage), "open"};
  for (auto const &c : cases) cmds.push_back(c.cmd);
  auto lines = run(cmds);
  ASSERT_EQ(lines.size(), std::size(cases) + 2);
  EXPECT_EQ(lines[0], "0 0");
  EXPECT_EQ(lines[1], "0 1") << "the first session";
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(lines[i + 2], cases[i].expect) << cases[i].what;
  // Checked first because the absence tests after it would also succeed on an empty log.
  EXPECT_NE(log_.find("psn size=15"), std::string::npos) << "the server's log was captured";
  for (unsigned i = 0; i < 17; ++i) EXPECT_TRUE(absent_from(log_, key_k(i))) << "K" << i << " in the log";
  EXPECT_TRUE(absent_from(log_, log_key())) << "the log key in the log";
  EXPECT_TRUE(absent_from(log_, kRootSecret)) << "the root secret in the log";
  EXPECT_TRUE(absent_from(log_, kKeyMaterial)) << "the key material in the log";
}

// The blob in LOG.ini, decrypted with the certificate's private key.
Bytes decrypt_blob(std::string const &blob) {
  FILE *f = fopen(SECKEY_TESTDATA "/log_key.pem", "r");
  EVP_PKEY *pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  fclose(f);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  Bytes out(256);
  // On input n is the room in out, on output the length of the recovered text, to which out is cut
  // at the end. Any failure gives an empty result, which cannot match a key.
  size_t n = out.size();
  bool ok = EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_decrypt(ctx, out.data(), &n, reinterpret_cast<uint8_t const *>(blob.data()), blob.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  out.resize(ok ? n : 0);
  return out;
}

TEST_F(Seckey, LogKeyFileHoldsTheLogKeyForTheCertificate) {
  use_cert("log.crt");
  auto lines = run({init_cmd(kGoodPage), "call key 65197"});
  ASSERT_EQ(lines, (std::vector<std::string>{"0 0", "0"}));
  // PKCS#1 encryption padding is random, so the file differs from run to run and cannot be
  // compared directly. It is decrypted and the key inside compared instead.
  std::string blob = read_file(nw("/mnt/vendor/persist/LOG.ini"));
  ASSERT_EQ(blob.size(), 256u);
  EXPECT_EQ(hex(decrypt_blob(blob)), hex(log_key()));
}

TEST_F(Seckey, WithoutAUsableCertificateTheLogKeyFileIsZero) {
  // The empty name means no certificate at all and must come first, because the directory is
  // shared and the second pass leaves a log.crt in it.
  for (char const *cert : {"", "log_1024.crt"}) {
    if (*cert) use_cert(cert);
    auto lines = run({init_cmd(kGoodPage), "call key 65197"});
    EXPECT_EQ(lines, (std::vector<std::string>{"0 0", "0"})) << cert;
    EXPECT_EQ(read_file(nw("/mnt/vendor/persist/LOG.ini")), std::string(256, '\0')) << cert;
  }
}

// 32 characters: with ".ta" the name is 35 long, the length given to encrypt and delete. Decrypt
// takes the bare form with its terminating zero, 33 bytes.
constexpr char kUuid[] = "0123456789abcdef0123456789abcdef";

TEST_F(Seckey, FileCallsFailUntilTheNormalWorldAnnouncesItsFilePage) {
  use_cert("log.crt");
  std::string name = std::string(kUuid) + ".ta";
  struct {
    char const *what;
    std::string cmd, expect;
  } const cases[] = {
      {"init needs no file", init_cmd(kGoodPage), "0 0"},
      {"log key file", "call key 65197", "0"},
      {"encrypt: the companion cannot be made", "cry 0 0 0x2000 8 0x1000 35", "-1"},
      {"decrypt: no companion", "cry 1 0x2000 8 0x1100 33", "-1"},
      {"delete ignores the unlink results", "cry 2 0x1000 35", "0"},
      {"the buffer is unchanged", "dump 0x2000 8", hex(pattern(8, 1))},
  };
  // The puts come first and print nothing, so the result lines match the table one to one.
  std::vector<std::string> cmds = {"put 0x1000 " + hex(text(name)), "put 0x1100 " + hex(cat({text(kUuid), {0}})),
                                   "put 0x2000 " + hex(pattern(8, 1))};
  for (auto const &c : cases) cmds.push_back(c.cmd);
  auto lines = run(cmds, false);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(lines[i], cases[i].expect) << cases[i].what;
  EXPECT_NE(log_.find("failed to open file."), std::string::npos);
  EXPECT_NE(log_.find("create file failed"), std::string::npos);
  EXPECT_NE(access(nw("/mnt/vendor/persist/LOG.ini").c_str(), F_OK), 0);
  EXPECT_NE(access(nw("/data/vendor/vsk/ta/" + name + ".vec").c_str(), F_OK), 0);
}


// The image file deciphered with OpenSSL's AES-128-CTR under K1's first 16
// bytes and the companion's counter block.
Bytes decipher_image(std::string const &image, std::string const &companion) {
  Bytes key = key_k(1);
  Bytes out(image.size() + 16);
  int n = 0, m = 0;
  EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
  // Counter mode XORs the data with a keystream, so encrypting again deciphers. AES-128 reads just
  // the first 16 of the key's 32 bytes, and the counter block is the first 16 bytes of the
  // companion.
  EVP_EncryptInit_ex(c, EVP_aes_128_ctr(), nullptr, key.data(),
                     reinterpret_cast<uint8_t const *>(companion.data()));
  EVP_EncryptUpdate(c, out.data(), &n, reinterpret_cast<uint8_t const *>(image.data()), int(image.size()));
  EVP_EncryptFinal_ex(c, out.data() + n, &m);
  EVP_CIPHER_CTX_free(c);
  out.resize(size_t(n + m));
  return out;
}

TEST_F(Seckey, ImageChunksAppendToOneKeystreamAndDecryptBack) {
  std::string name = std::string(kUuid) + ".ta";
  Bytes plain = pattern(33, 0x31);
  // The chunks are 10, 16 and 7 bytes, so the second starts and ends inside a 16-byte cipher
  // block. The image deciphers in one pass only if each append resumes at the exact byte of the
  // keystream, here 10 and 26.
  Bytes first(plain.begin(), plain.begin() + 10), second(plain.begin() + 10, plain.begin() + 26),
      third(plain.begin() + 26, plain.end());
  // Buffer layout: name at 0x1000, chunks at 0x2000, 0x3000 and 0x4FF8 (across a page).
  auto lines = run({init_cmd(kGoodPage), "put 0x1000 " + hex(text(name)), "put 0x1100 " + hex(cat({text(kUuid), {0}})),
                    "put 0x2000 " + hex(first), "put 0x3000 " + hex(second), "put 0x4FF8 " + hex(third),
                    "cry 0 0 0x2000 10 0x1000 35", "cry 0 1 0x3000 16 0x1000 35", "cry 0 1 0x4FF8 7 0x1000 35",
                    "dump 0x2000 10",
                    "put 0x6000 " + hex(plain),
                    "cry 1 0x6000 33 0x1100 33", "dump 0x6000 33"});
  // Thirteen commands, six of them puts, leave seven lines.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "0 0");
  EXPECT_EQ(lines[1], "0");
  EXPECT_EQ(lines[2], "0");
  EXPECT_EQ(lines[3], "0");
  EXPECT_NE(lines[4], hex(first)) << "the chunk was encrypted in place";
  EXPECT_EQ(lines[5], "0");

  std::string image = read_file(nw("/data/vendor/vsk/ta/") + name);
  std::string companion = read_file(nw("/data/vendor/vsk/ta/") + name + ".vec");
  ASSERT_EQ(image.size(), 33u);
  ASSERT_EQ(companion.size(), 256u);
  EXPECT_EQ(companion.substr(16), std::string(240, '\0'));
  EXPECT_EQ(hex(decipher_image(image, companion)), hex(plain));
  EXPECT_EQ(lines[4], hex(Bytes(image.begin(), image.begin() + 10))) << "the caller's buffer holds what was written";
  // Decrypting the stored image bytes gives the plain text back; here the
  // buffer held the plain text, so it now holds the stored image.
  EXPECT_EQ(lines[6], hex(Bytes(image.begin(), image.end())));
}

TEST_F(Seckey, FirstChunkStartsANewImageAndDeleteRemovesBoth) {
  std::string name = std::string(kUuid) + ".ta";
  std::string path = nw("/data/vendor/vsk/ta/") + name;
  auto lines = run({init_cmd(kGoodPage), "put 0x1000 " + hex(text(name)), "put 0x2000 " + hex(pattern(40, 1)),
                    "cry 0 0 0x2000 40 0x1000 35", "call key 2"});
  ASSERT_EQ(lines.size(), 3u);
  std::string companion1 = read_file(path + ".vec");
  // The same name is encrypted again as a first chunk, with the earlier files still in the
  // directory. A size of 8 shows replacement; an append would give 48.
  lines = run({init_cmd(kGoodPage), "put 0x1000 " + hex(text(name)), "put 0x2000 " + hex(pattern(8, 1)),
               "cry 0 0 0x2000 8 0x1000 35"});
  ASSERT_EQ(lines, (std::vector<std::string>{"0 0", "0"}));
  EXPECT_EQ(read_file(path).size(), 8u) << "the old image is gone";
  // Under the same key a repeated counter block would repeat the keystream, and XORing the two
  // images would then reveal the XOR of their plain texts.
  EXPECT_NE(read_file(path + ".vec").substr(0, 16), companion1.substr(0, 16)) << "a new counter block";
  EXPECT_EQ(hex(decipher_image(read_file(path), read_file(path + ".vec"))), hex(pattern(8, 1)));

  lines = run({init_cmd(kGoodPage), "put 0x1000 " + hex(text(name)), "cry 2 0x1000 35"});
  ASSERT_EQ(lines, (std::vector<std::string>{"0 0", "0"}));
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  EXPECT_NE(access((path + ".vec").c_str(), F_OK), 0);
}

// The normal world opens the companion but answers an I/O error: the append
// fails and leaves both files as they were, so the image still decrypts and
// the next append goes on with the same keystream.
TEST_F(Seckey, ACompanionThatFailsToOpenIsNotReplaced) {
  std::string name = std::string(kUuid) + ".ta";
  std::string path = nw("/data/vendor/vsk/ta/") + name;
  Bytes first = pattern(16, 0x21), second = pattern(8, 0x61);
  // The result is forced only after the first chunk is stored, so just the append meets it. The
  // error -5 is sent as 4294967291 because the client accepts only words beginning with a digit.
  // The final dump shows that the failed append left the chunk unencrypted in the caller's buffer.
  auto lines = run({init_cmd(kGoodPage), "put 0x1000 " + hex(text(name)), "put 0x2000 " + hex(first),
                    "put 0x3000 " + hex(second), "cry 0 0 0x2000 16 0x1000 35",
                    "call nw " + std::to_string(NW_CTL_FORCE_RESULT) + " " + std::to_string(uint32_t(-5)),
                    "cry 0 1 0x3000 8 0x1000 35", "dump 0x3000 8"});
  ASSERT_EQ(lines, (std::vector<std::string>{"0 0", "0", "0", "-1", hex(second)}));
  std::string companion = read_file(path + ".vec");
  ASSERT_EQ(companion.size(), 256u);
  EXPECT_EQ(hex(decipher_image(read_file(path), companion)), hex(first));

  // A new run starts a new normal-world task, so the forced result is gone while the files remain.
  lines = run({init_cmd(kGoodPage), "put 0x1000 " + hex(text(name)), "put 0x3000 " + hex(second),
               "cry 0 1 0x3000 8 0x1000 35"});
  ASSERT_EQ(lines, (std::vector<std::string>{"0 0", "0"}));
  EXPECT_EQ(read_file(path + ".vec"), companion);
  EXPECT_EQ(hex(decipher_image(read_file(path), companion)), hex(cat({first, second})));
}

TEST_F(Seckey, CryptoRequestErrors) {
  std::string good = std::string(kUuid) + ".ta";
  std::string const orphan = "fedcba9876543210fedcba9876543210.ta";
  struct {
    char const *what;
    std::string cmd, expect;
  } const cases[] = {
      {"decrypt without a companion", "cry 1 0x2000 8 0x1100 33", "-1"},
      {"encrypt, 34-character name", "cry 0 0 0x2000 8 0x1000 34", "-1"},
      {"delete, 34-character name", "cry 2 0x1000 34", "-1"},
      {"encrypt, name that is a path", "cry 0 0 0x2000 8 0x3000 35", "-1"},
      {"delete, name that is a path", "cry 2 0x3000 35", "-1"},
      {"decrypt, name that is a path", "cry 1 0x2000 8 0x3000 36", "-1"},
      {"encrypt, name past the buffer", "cry 0 0 0x2000 8 0xFFF0 35", "-2"},
      {"delete, name offset wraps", "cry 2 0xFFFFFFF0 35", "-2"},
      {"encrypt, data past the buffer", "cry 0 0 0xFFF0 0x20 0x1000 35", "-1"},
      {"encrypt into a read-only buffer", "cry ro 0 0 0x2000 8 0x1000 35", "-1"},
      {"decrypt, name not terminated", "cry 1 0x2000 8 0x1100 32", "-1"},
      {"request without the buffer", "call cry 2 0x1000 35", "-2"},
      // An image with bytes whose companion is gone: a new counter block
      // would leave those bytes undecryptable.
      {"append without the companion", "cry 0 1 0x2000 8 0x1200 35", "-1"},
      {"operation 7", "cry 7", "0"},
  };
  // The path at 0x3000 is also exactly 35 characters long, so its length alone does not give it
  // away. In the wrapping row, 0xFFFFFFF0 + 35 is 19 in 32 bits, which would look like a position
  // inside the buffer.
  std::vector<std::string> cmds = {init_cmd(kGoodPage), "put 0x1000 " + hex(text(good)),
                                   "put 0x1100 " + hex(cat({text(kUuid), {0}})),
                                   "put 0x3000 " + hex(text("../../../../../../tmp/evil_namex.ta")),
                                   "put 0x1200 " + hex(text(orphan))};
  std::string const orphan_path = nw("/data/vendor/vsk/ta/" + orphan);
  std::filesystem::create_directories(nw("/data/vendor/vsk/ta"));
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // the tasks start.
  std::ofstream(orphan_path) << "8 bytes.";
  for (auto const &c : cases) cmds.push_back(c.cmd);
  auto lines = run(cmds);
  ASSERT_EQ(lines.size(), std::size(cases) + 1);
  // The offset of 1 skips the init line; the puts print none.
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(lines[i + 1], cases[i].expect) << cases[i].what;
  EXPECT_EQ(read_file(orphan_path), "8 bytes.");
  EXPECT_NE(access((orphan_path + ".vec").c_str(), F_OK), 0) << "no new counter block";
  EXPECT_NE(access(nw("/data/vendor/vsk/ta/" + good).c_str(), F_OK), 0) << "no image was made";
  EXPECT_NE(log_.find("<err> filename len != 35, len=34"), std::string::npos);
}

}  // namespace
