// The fixtures of the tests of step 1's serving TEE (armhf tree): a TEE
// booted from tee.cfg under qemu-arm per suite, with the step's settings,
// the normal world's command-line client run as a person runs it, and
// connections of the test's own to the client socket made byte by byte as
// a foreign client makes them. A suite whose TEE needs other settings
// boots it in its own SetUpTestSuite.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <nw_test_wire.h>

#include "serving_tee.h"

namespace tee_step {

constexpr char kTestZta[] = "01020304-0506-0708-090a-0b0c0d0e0f80";
constexpr char kMismatch[] = "0102030405060708090a0b0c0d0e0f83";
// The loader's built-in test TA and keep-alive test TA, as their images
// are named.
constexpr char kTestTa[] = "0102030405060708090a0b0c0d0e0f80";
constexpr char kKeepTa[] = "0102030405060708090a0b0c0d0e0f82";
constexpr uint32_t kTargetDead = 0xFFFF3024;  // a TA that died or was ended
constexpr uint32_t kMaxMemory = 128 * 1024;

using serving_tee::shell;

using serving_tee::read_file;

inline std::string hex(std::string const &bytes) {
  std::string out;
  char b[3];
  for (unsigned char c : bytes) {
    snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

using nw_test::get32;
using nw_test::put32;

// A request with no parameters; an open names the TA by the 32
// hexadecimal digits uuid.
inline std::string request(uint32_t cmd, uint32_t func, uint32_t session, std::string const &uuid = "") {
  std::string msg = nw_test::client_request(cmd, func, session);
  for (size_t i = 0; i < uuid.size() / 2 && i < 16; ++i) msg[16 + i] = char(std::stoul(uuid.substr(2 * i, 2), nullptr, 16));
  return msg;
}
// msg with one more parameter of type and size (memory types).
inline std::string with_param(std::string msg, uint32_t type, uint32_t size) {
  uint32_t n = get32(msg, 32);
  put32(&msg, 40 + 24 * n, type);
  put32(&msg, 44 + 24 * n, size);
  put32(&msg, 32, n + 1);
  return msg;
}
// msg with one more value parameter of type (value types) holding a and b.
inline std::string with_value(std::string msg, uint32_t type, uint32_t a, uint32_t b = 0) {
  uint32_t n = get32(msg, 32);
  put32(&msg, 40 + 24 * n, type);
  put32(&msg, 48 + 24 * n, a);
  put32(&msg, 56 + 24 * n, b);
  put32(&msg, 32, n + 1);
  return msg;
}
// The UUID (32 hexadecimal digits) as a TA holds it in memory: its first
// three fields are little-endian words of 4, 2 and 2 bytes.
inline std::string uuid_in_memory(std::string const &uuid) {
  std::string b;
  for (size_t i = 0; i < 16; ++i) b += char(std::stoul(uuid.substr(2 * i, 2), nullptr, 16));
  std::swap(b[0], b[3]);
  std::swap(b[1], b[2]);
  std::swap(b[4], b[5]);
  std::swap(b[6], b[7]);
  return b;
}
constexpr size_t kAnswerHeader = 112;  // output bytes follow it
// Value a of parameter i of an answer.
inline uint32_t answer_a(std::string const &answer, uint32_t i) { return get32(answer, 24 + 24 * i); }

// A connection of the test's own to the client socket: the sessions it
// opens are its own until it ends.
class Raw_client : public serving_tee::Client_socket {
 public:
  explicit Raw_client(std::string const &path, long limit_s = 60) : Client_socket(path, limit_s) {}
  // Sends msg; the answer (header, then output bytes), or "" when none
  // came within the limit.
  std::string call(std::string const &msg) { return Client_socket::call(msg, kAnswerHeader, kAnswerHeader + 4096); }
  // The session of a successful open of uuid, or 0.
  uint32_t open(std::string const &uuid) {
    std::string a = call(request(0, 0, 0, uuid));
    return a.empty() || get32(a, 0) != 0 || get32(a, 4) != 0 ? 0 : get32(a, 12);
  }
};

using serving_tee::blocks;

class TeeStep : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { boot(""); }
  // Boots the TEE with the step's settings (NAME=VALUE words) before it;
  // with the tests' build of the loader and the tests' boot modules unless
  // test_tas is false (the TEE exactly as scripts/run boots it).
  static void boot(std::string const &settings, bool test_tas = true) {
    char tmpl[] = "/tmp/run_tee_XXXXXX";
    run_ = mkdtemp(tmpl);
    // The step bounds its own wait for the boot; timeout bounds the step.
    auto [rc, out] = shell("cd '" RUN_SOURCE_DIR "' && " + settings + (test_tas ? " QV_TEE_TEST_TAS=1" : "") +
                           " QV_BUILD_ARMHF='" RUN_BUILD_ARMHF "' QV_RUN_DIR='" + run_ +
                           "' QV_SERVE=1 timeout 200 bash scripts/run.d/20-tee-boot.sh");
    status_ = rc;
    output_ = out;
    socket_ = run_ + "/tee/client.sock";
  }
  static void TearDownTestSuite() {
    std::string pgid = read_file(run_ + "/tee/serving.pid");
    if (atoi(pgid.c_str()) > 1) kill(-atoi(pgid.c_str()), SIGKILL);
    shell("rm -rf '" + run_ + "'");
  }
  void SetUp() override { ASSERT_EQ(status_, 0) << output_; }

  // A run of the client with args (calls separated by " -- ").
  static std::pair<int, std::string> client(std::string const &args) {
    // timeout bounds a run whose answers never come: a minute a call.
    size_t calls = 1;
    for (size_t at = args.find(" -- "); at != std::string::npos; at = args.find(" -- ", at + 1)) ++calls;
    return shell("timeout " + std::to_string(60 * calls) + " " RUN_EMULATOR " " RUN_CLIENT " '" + socket_ + "' " + args);
  }

  // One raw request on the socket; the answer's status word, or 1 when
  // there was no answer.
  static int32_t raw(std::string const &msg) {
    int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
    timeval limit{30, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    int32_t status = 1;
    char answer[256];
    if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        send(s, msg.data(), msg.size(), MSG_NOSIGNAL) == ssize_t(msg.size()) && recv(s, answer, sizeof answer, 0) >= 4)
      memcpy(&status, answer, 4);
    close(s);
    return status;
  }

  // The loader of the TEE this suite serves: a process of its group.
  static pid_t loader() { return serving_tee::process(run_, "/qVztaLoader"); }
  // The processes whose parent is pid (the TAs a loader started).
  static std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    DIR *d = opendir("/proc");
    while (dirent *e = d ? readdir(d) : nullptr) {
      pid_t pid = pid_t(atoi(e->d_name));
      if (pid <= 0) continue;
      std::string stat = read_file("/proc/" + std::string(e->d_name) + "/stat");
      size_t end = stat.rfind(')');
      if (end == std::string::npos) continue;
      char state = 0;
      int ppid = 0;
      if (sscanf(stat.c_str() + end + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) out.push_back(pid);
    }
    if (d) closedir(d);
    return out;
  }

  static inline std::string run_, output_, socket_;
  static inline int status_ = -1;
};



// Step 2's road: the build's signed demo TA, installed in the normal
// world's folder, writes a secure file through its own partition and reads
// it back; the file lies enciphered under the partition key, checked with
// openssl against a key derived here from the simulated key page.
class TeeSecureFile : public TeeStep {
 protected:
  static constexpr char kUuid[] = "08010203000000000000000000000000";

  void SetUp() override {
    TeeStep::SetUp();
    std::string folder = run_ + "/tee/nw/data/vendor/vsk/ta/" + kUuid;
    ASSERT_EQ(shell("mkdir -p '" + folder + "' && cp '" RUN_BUILD_ARMHF "/scripts/run.d/secure_file_ta.signed' '" +
                    folder + "/" + kUuid + ".ta'")
                  .first,
              0);
  }
  static std::string kdf(std::string const &data_hex, std::string const &label) {
    std::string constant = std::string(RUN_KDF_CONSTANT).substr(0, 6);
    return shell("{ printf '" + data_hex + "00000000' | xxd -r -p; printf '%s%s' '" + constant + "' '" + label +
                 "'; } | openssl dgst -sha256 -binary | xxd -p -c 64")
        .second;
  }
  static std::string partition_key(std::string const &partition) {
    std::string k0 = kdf("404142434445464748494a4b4c4d4e4f", "qrnrot");
    k0.pop_back();
    std::string key = kdf(k0, partition);
    key.pop_back();
    return key;
  }
  static std::string decipher(std::string const &key, std::string const &path) {
    return shell("openssl enc -d -aes-256-ctr -K " + key + " -iv " + std::string(32, '0') + " -in '" + path +
                 "' | xxd -p -c 100000")
        .second;
  }
};

// Ten minutes, for the loader's call bound and the driver's give-up time.
#define LONG_BOUND_MS "600000"
constexpr long kLongBoundSeconds = 600;

// The TEE of the step with the demo TA installed, and the loader's call
// bound and the driver's give-up time so long that a call held behind a
// TA the test stops stays held for the whole test, however slow the
// machine (a stop is the TA's own time, and a TA stopped past the bound is
// ended): a client that waits for either could only fail at its own run's
// time-out.
class TeeLongBounds : public TeeSecureFile {
 protected:
  static void SetUpTestSuite() { boot("QV_TEE_CALL_TIMEOUT_MS=" LONG_BOUND_MS " QV_NW_GIVE_UP_MS=" LONG_BOUND_MS); }
};

}  // namespace tee_step
