// The RPMB device emulator against frames built here with OpenSSL's
// HMAC-SHA256, as the storage server's peer would send them: key
// programming once, the write counter, authenticated writes and reads with
// their result codes and response types, the persistent shared state, the
// spent counter, the faults, and answers checked with the openssl tool.
#include <errno.h>
#include <gtest/gtest.h>
#include <openssl/hmac.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nw_test_shell.h"
#include "rpmb_emulator.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kFrame = 512;

void put_be(uint8_t *p, uint32_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) p[i] = uint8_t(v >> (8 * (n - 1 - i)));
}
uint32_t get_be(uint8_t const *p, unsigned n) {
  uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

std::vector<uint8_t> key_of(uint8_t b) { return std::vector<uint8_t>(32, b); }

// The ioctl argument as the agent's payload carries it: the length word,
// then the frames.
struct Payload {
  explicit Payload(size_t frames) : bytes(4 + frames * kFrame) {
    uint32_t len = uint32_t(frames * kFrame);
    std::memcpy(bytes.data(), &len, 4);
  }
  uint8_t *frame(size_t i) { return bytes.data() + 4 + i * kFrame; }
  uint32_t counter(size_t i = 0) { return get_be(frame(i) + 500, 4); }
  uint32_t address(size_t i = 0) { return get_be(frame(i) + 504, 2); }
  uint32_t result(size_t i = 0) { return get_be(frame(i) + 508, 2); }
  uint32_t type(size_t i = 0) { return get_be(frame(i) + 510, 2); }
  std::vector<uint8_t> bytes;
};

void mac_into(std::vector<uint8_t> const &key, Payload &p, size_t n) {
  std::vector<uint8_t> span;
  for (size_t i = 0; i < n; ++i) span.insert(span.end(), p.frame(i) + 228, p.frame(i) + 512);
  unsigned len = 0;
  HMAC(EVP_sha256(), key.data(), int(key.size()), span.data(), span.size(), p.frame(n - 1) + 196, &len);
}

Payload program_frame(std::vector<uint8_t> const &key) {
  Payload p(1);
  std::memcpy(p.frame(0) + 196, key.data(), 32);
  put_be(p.frame(0) + 510, 0x0001, 2);
  return p;
}

Payload write_frames(std::vector<uint8_t> const &key, uint16_t address, uint32_t counter,
                     std::vector<uint8_t> const &data) {
  size_t n = data.size() / 256;
  Payload p(n);
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(p.frame(i) + 228, &data[i * 256], 256);
    put_be(p.frame(i) + 500, counter, 4);
    put_be(p.frame(i) + 504, address, 2);
    put_be(p.frame(i) + 506, uint32_t(n), 2);
    put_be(p.frame(i) + 510, 0x0003, 2);
  }
  mac_into(key, p, n);
  return p;
}

Payload counter_request(uint8_t nonce_seed, size_t n = 1) {
  Payload p(n);
  for (int i = 0; i < 16; ++i) p.frame(0)[484 + i] = uint8_t(nonce_seed + i);
  put_be(p.frame(0) + 510, 0x0002, 2);
  return p;
}

Payload read_request(uint16_t address, size_t n, uint8_t nonce_seed) {
  Payload p(n);
  for (int i = 0; i < 16; ++i) p.frame(0)[484 + i] = uint8_t(nonce_seed + i);
  put_be(p.frame(0) + 504, address, 2);
  put_be(p.frame(0) + 510, 0x0004, 2);
  return p;
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 13 + i / 256);
  return v;
}

std::string hex(uint8_t const *p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

using nw_test::shell;

class RpmbEmulator : public ::testing::Test {
 protected:
  RpmbEmulator() {
    char tmpl[] = "/tmp/rpmb_emu_XXXXXX";
    dir_ = mkdtemp(tmpl);
    emu_ = std::make_unique<nw::Rpmb_emulator>(dir_ + "/dev", 64, 2);
  }
  ~RpmbEmulator() override { fs::remove_all(dir_); }

  int32_t send(uint32_t request, Payload &p, nw::Rpmb_emulator *e = nullptr) {
    return (e ? e : emu_.get())->ioctl(request, p.bytes.data(), p.bytes.size());
  }
  // The counter as ioctl 7 answers it, or minus the errno.
  int64_t counter(nw::Rpmb_emulator *e = nullptr) {
    uint8_t w[4] = {};
    int32_t r = (e ? e : emu_.get())->ioctl(nw::RPMB_EMU_COUNTER, w, sizeof w);
    uint32_t c;
    std::memcpy(&c, w, 4);
    return r < 0 ? r : int64_t(c);
  }
  void program(std::vector<uint8_t> const &key) {
    Payload p = program_frame(key);
    ASSERT_EQ(send(nw::RPMB_EMU_PROGRAM_KEY, p), int32_t(kFrame));
    ASSERT_EQ(p.result(), 0u);
  }
  // The openssl tool's HMAC-SHA256 of bytes 228-511 of frames [0, n).
  std::string openssl_mac(std::vector<uint8_t> const &key, Payload &p, size_t n) {
    std::string file = dir_ + "/span.bin";
    std::ofstream f(file, std::ios::binary);
    for (size_t i = 0; i < n; ++i) f.write(reinterpret_cast<char const *>(p.frame(i) + 228), 284);
    f.close();
    std::string out = shell("openssl dgst -sha256 -mac HMAC -macopt hexkey:" + hex(key.data(), key.size()) + " " +
                            file + " | sed 's/.*= //'");
    return out.substr(0, out.find('\n'));
  }
  std::vector<std::string> log_lines() {
    std::ifstream f(dir_ + "/dev/rpmb.log");
    std::vector<std::string> v;
    for (std::string l; std::getline(f, l);) v.push_back(l);
    return v;
  }

  std::string dir_;
  std::unique_ptr<nw::Rpmb_emulator> emu_;
  std::vector<uint8_t> const key_ = key_of(0x3C);
};

TEST_F(RpmbEmulator, UnprogrammedDeviceAnswersSeven) {
  EXPECT_EQ(counter(), -ENOKEY);
  Payload w = write_frames(key_, 0, 0, pattern(256, 1));
  ASSERT_EQ(send(nw::RPMB_EMU_WRITE, w), int32_t(kFrame));
  EXPECT_EQ(w.result(), 7u);
  EXPECT_EQ(w.type(), 0x0300u);
  Payload r = read_request(0, 1, 9);
  ASSERT_EQ(send(nw::RPMB_EMU_READ, r), int32_t(kFrame));
  EXPECT_EQ(r.result(), 7u);
  EXPECT_EQ(r.type(), 0x0400u);
}

TEST_F(RpmbEmulator, KeyIsProgrammedOnce) {
  Payload p = program_frame(key_);
  ASSERT_EQ(send(nw::RPMB_EMU_PROGRAM_KEY, p), int32_t(kFrame));
  EXPECT_EQ(p.result(), 0u);
  EXPECT_EQ(p.type(), 0x0100u);
  EXPECT_EQ(std::vector<uint8_t>(p.frame(0) + 196, p.frame(0) + 228), std::vector<uint8_t>(32, 0))
      << "the key does not come back";
  EXPECT_EQ(counter(), 0);
  // A second programming is refused and the first key stays.
  Payload again = program_frame(key_of(0x77));
  ASSERT_EQ(send(nw::RPMB_EMU_PROGRAM_KEY, again), int32_t(kFrame));
  EXPECT_EQ(again.result(), 1u);
  Payload w = write_frames(key_of(0x77), 0, 0, pattern(256, 1));
  send(nw::RPMB_EMU_WRITE, w);
  EXPECT_EQ(w.result(), 2u);
  Payload ok = write_frames(key_, 0, 0, pattern(256, 1));
  send(nw::RPMB_EMU_WRITE, ok);
  EXPECT_EQ(ok.result(), 0u);
}

// Answers carry the new counter, the address and response type, and MACs
// the openssl tool agrees with.
TEST_F(RpmbEmulator, WritesAndReadsAreAuthenticated) {
  program(key_);
  std::vector<uint8_t> data = pattern(512, 5);
  Payload w = write_frames(key_, 5, 0, data);
  ASSERT_EQ(send(nw::RPMB_EMU_WRITE, w), int32_t(2 * kFrame));
  EXPECT_EQ(w.result(), 0u);
  EXPECT_EQ(w.type(), 0x0300u);
  EXPECT_EQ(w.counter(), 1u);
  EXPECT_EQ(w.address(), 5u);
  EXPECT_EQ(openssl_mac(key_, w, 1), hex(w.frame(0) + 196, 32));
  EXPECT_EQ(counter(), 1);

  Payload w2 = write_frames(key_, 7, 1, pattern(256, 9));
  send(nw::RPMB_EMU_WRITE, w2);
  EXPECT_EQ(w2.counter(), 2u);

  Payload r = read_request(5, 2, 0x40);
  ASSERT_EQ(send(nw::RPMB_EMU_READ, r), int32_t(2 * kFrame));
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(r.result(i), 0u);
    EXPECT_EQ(r.type(i), 0x0400u);
    EXPECT_EQ(r.address(i), 5u);
    EXPECT_EQ(get_be(r.frame(i) + 506, 2), 2u);
    EXPECT_EQ(r.frame(i)[484], 0x40);
    EXPECT_EQ(r.frame(i)[499], 0x4F);
    EXPECT_EQ(std::vector<uint8_t>(r.frame(i) + 228, r.frame(i) + 484),
              std::vector<uint8_t>(data.begin() + i * 256, data.begin() + i * 256 + 256));
  }
  EXPECT_EQ(openssl_mac(key_, r, 2), hex(r.frame(1) + 196, 32));
  EXPECT_EQ(log_lines().back(), "read addr=5 count=2 result=0");
}

// The authenticated counter read: one frame of type 0x0200 with the
// request's nonce and the counter, MACed as the openssl tool computes it.
TEST_F(RpmbEmulator, TheCounterIsReadAuthenticated) {
  Payload none = counter_request(0x10);
  ASSERT_EQ(send(nw::RPMB_EMU_READ, none), int32_t(kFrame));
  EXPECT_EQ(none.result(), 7u);
  EXPECT_EQ(none.type(), 0x0200u);
  program(key_);
  for (uint32_t c = 0; c < 2; ++c) {
    Payload w = write_frames(key_, 1, c, pattern(256, 1));
    send(nw::RPMB_EMU_WRITE, w);
  }
  Payload p = counter_request(0x20);
  ASSERT_EQ(send(nw::RPMB_EMU_READ, p), int32_t(kFrame));
  EXPECT_EQ(p.result(), 0u);
  EXPECT_EQ(p.type(), 0x0200u);
  EXPECT_EQ(p.counter(), 2u);
  EXPECT_EQ(p.frame(0)[484], 0x20);
  EXPECT_EQ(p.frame(0)[499], 0x2F);
  EXPECT_EQ(openssl_mac(key_, p, 1), hex(p.frame(0) + 196, 32));
  Payload two = counter_request(0x30, 2);
  ASSERT_EQ(send(nw::RPMB_EMU_READ, two), int32_t(2 * kFrame));
  EXPECT_EQ(two.result(), 1u) << "one frame answers a counter read";
  EXPECT_EQ(log_lines().back(), "read counter=0 result=1");
}

TEST_F(RpmbEmulator, RefusedWritesChangeNothing) {
  program(key_);
  Payload first = write_frames(key_, 3, 0, pattern(256, 1));
  send(nw::RPMB_EMU_WRITE, first);
  ASSERT_EQ(first.result(), 0u);
  struct Case {
    char const *what;
    Payload p;
    uint32_t result;
  };
  Payload forged = write_frames(key_, 3, 1, pattern(256, 2));
  forged.frame(0)[300] ^= 1;  // data changed after the MAC
  Payload mixed = write_frames(key_, 3, 1, pattern(512, 2));
  put_be(mixed.frame(1) + 504, 9, 2);  // frames disagree on the address
  mac_into(key_, mixed, 2);
  Payload wrong_type = write_frames(key_, 3, 1, pattern(256, 2));
  put_be(wrong_type.frame(0) + 510, 0x0004, 2);
  mac_into(key_, wrong_type, 1);
  Case cases[] = {
      {"forged MAC", std::move(forged), 2},
      {"stale counter", write_frames(key_, 3, 0, pattern(256, 2)), 3},
      {"counter ahead", write_frames(key_, 3, 2, pattern(256, 2)), 3},
      {"last block past the end", write_frames(key_, 63, 1, pattern(512, 2)), 4},
      {"address past the end", write_frames(key_, 64, 1, pattern(256, 2)), 4},
      {"more blocks than a write takes", write_frames(key_, 0, 1, pattern(768, 2)), 1},
      {"frames disagree", std::move(mixed), 1},
      {"read type in a write", std::move(wrong_type), 1},
      {"a block that refuses writes", write_frames(key_, 40, 1, pattern(256, 2)), 5},
      {"a command covering it", write_frames(key_, 39, 1, pattern(512, 2)), 5},
  };
  emu_->arm(nw::RPMB_FAULT_REFUSE_BLOCK, 40);
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    send(nw::RPMB_EMU_WRITE, c.p);
    EXPECT_EQ(c.p.result(), c.result);
    EXPECT_EQ(c.p.type(), 0x0300u);
    EXPECT_EQ(c.p.counter(), 1u);
    EXPECT_EQ(openssl_mac(key_, c.p, 1), hex(c.p.frame(0) + 196, 32));
  }
  EXPECT_EQ(counter(), 1);
  Payload r = read_request(3, 1, 1);
  send(nw::RPMB_EMU_READ, r);
  EXPECT_EQ(std::vector<uint8_t>(r.frame(0) + 228, r.frame(0) + 484), pattern(256, 1));
  Payload past = read_request(64, 1, 1);
  send(nw::RPMB_EMU_READ, past);
  EXPECT_EQ(past.result(), 4u);
}

// Lengths the agent's payload carries past what they may be.
TEST_F(RpmbEmulator, MalformedArgumentsAreRefused) {
  program(key_);
  Payload w = write_frames(key_, 0, 0, pattern(256, 1));
  uint32_t lens[] = {0, 511, 513, 1024};  // 1024: more than the payload holds
  for (uint32_t len : lens) {
    SCOPED_TRACE(len);
    std::memcpy(w.bytes.data(), &len, 4);
    EXPECT_EQ(send(nw::RPMB_EMU_WRITE, w), -EINVAL);
    EXPECT_EQ(send(nw::RPMB_EMU_READ, w), -EINVAL);
  }
  Payload two = program_frame(key_);
  two.bytes.resize(4 + 2 * kFrame);
  uint32_t len = 2 * kFrame;
  std::memcpy(two.bytes.data(), &len, 4);
  EXPECT_EQ(send(nw::RPMB_EMU_PROGRAM_KEY, two), -EINVAL);
  uint8_t word[2] = {};
  EXPECT_EQ(emu_->ioctl(nw::RPMB_EMU_COUNTER, word, sizeof word), -EINVAL);
  EXPECT_EQ(emu_->ioctl(99, w.bytes.data(), w.bytes.size()), -ENOTTY);
  EXPECT_EQ(counter(), 0);
}

// Every opener sees one device, and it outlives the emulator.
TEST_F(RpmbEmulator, StateIsSharedAndPersistent) {
  program(key_);
  nw::Rpmb_emulator other(dir_ + "/dev", 64, 2);
  Payload w = write_frames(key_, 10, 0, pattern(256, 3));
  send(nw::RPMB_EMU_WRITE, w, &other);
  ASSERT_EQ(w.result(), 0u);
  EXPECT_EQ(counter(), 1);
  emu_.reset();
  nw::Rpmb_emulator again(dir_ + "/dev", 64, 2);
  EXPECT_EQ(counter(&again), 1);
  Payload r = read_request(10, 1, 0);
  send(nw::RPMB_EMU_READ, r, &again);
  EXPECT_EQ(std::vector<uint8_t>(r.frame(0) + 228, r.frame(0) + 484), pattern(256, 3));
  // The backing file holds block b at 256 b.
  std::ifstream img(dir_ + "/dev/rpmb.img", std::ios::binary);
  std::vector<uint8_t> all((std::istreambuf_iterator<char>(img)), std::istreambuf_iterator<char>());
  ASSERT_EQ(all.size(), 64u * 256);
  EXPECT_EQ(std::vector<uint8_t>(all.begin() + 2560, all.begin() + 2816), pattern(256, 3));
}

// A write command interrupted between its journal and the device files is
// finished by the next command.
TEST_F(RpmbEmulator, InterruptedWriteIsFinished) {
  program(key_);
  std::vector<uint8_t> j = {'R', 'P', 'M', 'J', 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 1};
  std::vector<uint8_t> block = pattern(256, 7);
  j.insert(j.end(), block.begin(), block.end());
  std::ofstream(dir_ + "/dev/rpmb.journal", std::ios::binary).write(reinterpret_cast<char *>(j.data()), j.size());
  EXPECT_EQ(counter(), 1);
  Payload r = read_request(4, 1, 0);
  send(nw::RPMB_EMU_READ, r);
  EXPECT_EQ(std::vector<uint8_t>(r.frame(0) + 228, r.frame(0) + 484), block);
  EXPECT_FALSE(fs::exists(dir_ + "/dev/rpmb.journal"));
}

// A spent counter: writes fail with the expired bit, reads carry it.
TEST_F(RpmbEmulator, SpentCounterMakesTheDeviceReadOnly) {
  program(key_);
  std::vector<uint8_t> st = {'R', 'P', 'M', 'S', 0, 0, 0, 1};
  st.insert(st.end(), key_.begin(), key_.end());
  st.insert(st.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  std::ofstream(dir_ + "/dev/rpmb.state", std::ios::binary).write(reinterpret_cast<char *>(st.data()), st.size());
  Payload w = write_frames(key_, 0, 0xFFFFFFFF, pattern(256, 1));
  send(nw::RPMB_EMU_WRITE, w);
  EXPECT_EQ(w.result(), 0x85u);
  Payload r = read_request(0, 1, 0);
  send(nw::RPMB_EMU_READ, r);
  EXPECT_EQ(r.result(), 0x80u);
  EXPECT_EQ(openssl_mac(key_, r, 1), hex(r.frame(0) + 196, 32));
}

TEST_F(RpmbEmulator, FaultsLieOnce) {
  program(key_);
  Payload w0 = write_frames(key_, 2, 0, pattern(256, 1));
  send(nw::RPMB_EMU_WRITE, w0);
  Payload w1 = write_frames(key_, 6, 1, pattern(256, 2));
  send(nw::RPMB_EMU_WRITE, w1);
  ASSERT_EQ(counter(), 2);
  Payload genuine = read_request(2, 1, 0x10);
  send(nw::RPMB_EMU_READ, genuine);

  // The next ioctl fails, the one after works.
  EXPECT_EQ(emu_->arm(nw::RPMB_FAULT_FAIL_IOCTL, 0), 0);
  EXPECT_EQ(counter(), -EBADF);
  EXPECT_EQ(counter(), 2);

  // Counter + 2: the write happened, the answer says one more.
  emu_->arm(nw::RPMB_FAULT_COUNTER_PLUS2, 0);
  Payload w2 = write_frames(key_, 2, 2, pattern(256, 3));
  send(nw::RPMB_EMU_WRITE, w2);
  EXPECT_EQ(w2.result(), 0u);
  EXPECT_EQ(w2.counter(), 4u);
  EXPECT_EQ(openssl_mac(key_, w2, 1), hex(w2.frame(0) + 196, 32));
  EXPECT_EQ(counter(), 3);

  // A corrupt MAC.
  emu_->arm(nw::RPMB_FAULT_CORRUPT_MAC, 0);
  Payload r1 = read_request(2, 1, 0x20);
  send(nw::RPMB_EMU_READ, r1);
  EXPECT_NE(openssl_mac(key_, r1, 1), hex(r1.frame(0) + 196, 32));

  // Another nonce under a genuine MAC.
  emu_->arm(nw::RPMB_FAULT_CHANGE_NONCE, 0);
  Payload r2 = read_request(2, 1, 0x30);
  send(nw::RPMB_EMU_READ, r2);
  EXPECT_NE(r2.frame(0)[484], 0x30);
  EXPECT_EQ(openssl_mac(key_, r2, 1), hex(r2.frame(0) + 196, 32));

  // Genuine frames of another address.
  EXPECT_EQ(emu_->arm(nw::RPMB_FAULT_OTHER_ADDRESS, 0x10000), -EINVAL);
  emu_->arm(nw::RPMB_FAULT_OTHER_ADDRESS, 6);
  Payload r3 = read_request(2, 1, 0x40);
  send(nw::RPMB_EMU_READ, r3);
  EXPECT_EQ(r3.address(), 6u);
  EXPECT_EQ(std::vector<uint8_t>(r3.frame(0) + 228, r3.frame(0) + 484), pattern(256, 2));
  EXPECT_EQ(openssl_mac(key_, r3, 1), hex(r3.frame(0) + 196, 32));

  // A write carried out at another address: its genuine answer names it.
  emu_->arm(nw::RPMB_FAULT_OTHER_ADDRESS, 9);
  Payload w3 = write_frames(key_, 2, 3, pattern(256, 4));
  send(nw::RPMB_EMU_WRITE, w3);
  EXPECT_EQ(w3.result(), 0u);
  EXPECT_EQ(w3.address(), 9u);
  EXPECT_EQ(w3.counter(), 4u);
  EXPECT_EQ(openssl_mac(key_, w3, 1), hex(w3.frame(0) + 196, 32));
  Payload at9 = read_request(9, 1, 0x41);
  send(nw::RPMB_EMU_READ, at9);
  EXPECT_EQ(std::vector<uint8_t>(at9.frame(0) + 228, at9.frame(0) + 484), pattern(256, 4));

  // A replayed read answer: an earlier nonce and the data of then.
  emu_->arm(nw::RPMB_FAULT_REPLAY, 0);
  Payload r4 = read_request(2, 1, 0x50);
  send(nw::RPMB_EMU_READ, r4);
  EXPECT_EQ(r4.frame(0)[484], 0x41);

  // After all that the device answers truly again.
  Payload r5 = read_request(2, 1, 0x60);
  send(nw::RPMB_EMU_READ, r5);
  EXPECT_EQ(r5.frame(0)[484], 0x60);
  EXPECT_EQ(r5.address(), 2u);
  EXPECT_EQ(std::vector<uint8_t>(r5.frame(0) + 228, r5.frame(0) + 484), pattern(256, 3));
  EXPECT_EQ(openssl_mac(key_, r5, 1), hex(r5.frame(0) + 196, 32));
  EXPECT_EQ(emu_->arm(99, 0), -EINVAL);
}

// What a normal world that kept earlier answers can put in place of new
// ones: recorded genuine frames (another nonce, the data of then), across
// emulators over the same folder, and a zeroed block with a zero MAC.
TEST_F(RpmbEmulator, RecordedAndZeroedAnswers) {
  program(key_);
  Payload w0 = write_frames(key_, 4, 0, pattern(256, 1));
  send(nw::RPMB_EMU_WRITE, w0);
  EXPECT_EQ(emu_->arm(nw::RPMB_FAULT_RECORD_READS, 0), 0);
  Payload then = read_request(4, 1, 0x10);
  send(nw::RPMB_EMU_READ, then);
  Payload w1 = write_frames(key_, 4, 1, pattern(256, 2));
  send(nw::RPMB_EMU_WRITE, w1);

  nw::Rpmb_emulator later(dir_ + "/dev", 64, 2);
  EXPECT_EQ(later.arm(nw::RPMB_FAULT_REPLAY_RECORDED, 0xFFFFFFFFu), 0);
  for (int i = 0; i < 2; ++i) {
    Payload r = read_request(4, 1, uint8_t(0x20 + i));
    send(nw::RPMB_EMU_READ, r, &later);
    EXPECT_EQ(r.frame(0)[484], 0x10) << "the recorded nonce, every time";
    EXPECT_EQ(std::vector<uint8_t>(r.frame(0) + 228, r.frame(0) + 484), pattern(256, 1));
    EXPECT_EQ(openssl_mac(key_, r, 1), hex(r.frame(0) + 196, 32));
  }
  Payload unrecorded = read_request(5, 1, 0x30);
  send(nw::RPMB_EMU_READ, unrecorded, &later);
  EXPECT_EQ(unrecorded.frame(0)[484], 0x30);

  EXPECT_EQ(emu_->arm(nw::RPMB_FAULT_ZERO_READ, 0x10000), -EINVAL);
  EXPECT_EQ(emu_->arm(nw::RPMB_FAULT_ZERO_READ, 4), 0);
  Payload z = read_request(4, 1, 0x40);
  send(nw::RPMB_EMU_READ, z);
  EXPECT_EQ(z.result(), 0u);
  EXPECT_EQ(z.frame(0)[484], 0x40);
  EXPECT_EQ(std::vector<uint8_t>(z.frame(0) + 196, z.frame(0) + 484), std::vector<uint8_t>(288, 0));
  Payload after = read_request(4, 1, 0x50);
  send(nw::RPMB_EMU_READ, after);
  EXPECT_EQ(std::vector<uint8_t>(after.frame(0) + 228, after.frame(0) + 484), pattern(256, 2));
}

// A normal world that hides the counter: write commands in turn get a
// counter failure it cannot sign (not carried out) and the last genuine
// answer; the counter word is the older one, an authenticated counter read
// gets the last genuine counter answer. Until the faults are cleared.
TEST_F(RpmbEmulator, AStaleCounterIsToldUntilCleared) {
  program(key_);
  Payload genuine = counter_request(0x10);
  send(nw::RPMB_EMU_READ, genuine);
  Payload w0 = write_frames(key_, 2, 0, pattern(256, 1));
  send(nw::RPMB_EMU_WRITE, w0);
  ASSERT_EQ(w0.counter(), 1u);
  emu_->arm(nw::RPMB_FAULT_STALE_COUNTER, 0);
  for (int turn = 0; turn < 2; ++turn) {
    SCOPED_TRACE(turn);
    Payload made_up = write_frames(key_, 2, 1, pattern(256, 2));
    send(nw::RPMB_EMU_WRITE, made_up);
    EXPECT_EQ(made_up.result(), 3u);
    EXPECT_NE(openssl_mac(key_, made_up, 1), hex(made_up.frame(0) + 196, 32));
    EXPECT_EQ(counter(), 0);
    Payload c = counter_request(0x20);
    send(nw::RPMB_EMU_READ, c);
    EXPECT_EQ(c.frame(0)[484], 0x10) << "the earlier answer";
    EXPECT_EQ(c.counter(), 0u);
    Payload replayed = write_frames(key_, 2, 0, pattern(256, 3));
    send(nw::RPMB_EMU_WRITE, replayed);
    EXPECT_EQ(replayed.counter(), 1u);
    EXPECT_EQ(replayed.address(), 2u);
    EXPECT_EQ(openssl_mac(key_, replayed, 1), hex(replayed.frame(0) + 196, 32));
  }
  emu_->arm(nw::RPMB_FAULT_CLEAR, 0);
  EXPECT_EQ(counter(), 1) << "nothing was carried out";
  Payload r = read_request(2, 1, 0x30);
  send(nw::RPMB_EMU_READ, r);
  EXPECT_EQ(std::vector<uint8_t>(r.frame(0) + 228, r.frame(0) + 484), pattern(256, 1));
}

// A write carried out whose answer the normal world keeps back (the ioctl
// fails; a replay answers with it), and counter reads refused until the
// faults are cleared.
TEST_F(RpmbEmulator, AHiddenWriteAndRefusedCounterReads) {
  program(key_);
  emu_->arm(nw::RPMB_FAULT_HIDE_WRITE, 0);
  emu_->arm(nw::RPMB_FAULT_REFUSE_COUNTER, 0);
  Payload hidden = write_frames(key_, 2, 0, pattern(256, 1));
  EXPECT_EQ(send(nw::RPMB_EMU_WRITE, hidden), -EIO);
  Payload c = counter_request(0x10);
  EXPECT_EQ(send(nw::RPMB_EMU_READ, c), -EIO);
  EXPECT_EQ(counter(), -EIO);
  Payload r = read_request(2, 1, 0x20);
  EXPECT_EQ(send(nw::RPMB_EMU_READ, r), int32_t(kFrame));
  EXPECT_EQ(std::vector<uint8_t>(r.frame(0) + 228, r.frame(0) + 484), pattern(256, 1)) << "carried out";
  emu_->arm(nw::RPMB_FAULT_REPLAY, 0);
  Payload next = write_frames(key_, 2, 0, pattern(256, 2));
  send(nw::RPMB_EMU_WRITE, next);
  EXPECT_EQ(next.counter(), 1u) << "the kept answer";
  EXPECT_EQ(openssl_mac(key_, next, 1), hex(next.frame(0) + 196, 32));
  emu_->arm(nw::RPMB_FAULT_CLEAR, 0);
  EXPECT_EQ(counter(), 1);
  Payload fresh = write_frames(key_, 2, 1, pattern(256, 3));
  EXPECT_EQ(send(nw::RPMB_EMU_WRITE, fresh), int32_t(kFrame)) << "one write hidden, the next answered";
  EXPECT_EQ(fresh.counter(), 2u);
}

// A held write command is not carried out and its ioctl fails; a later
// emulator over the same folder carries it in place of the next write to
// the same first block (a write elsewhere goes through), answering that one
// with the held command's genuine answer; then the hold is spent.
TEST_F(RpmbEmulator, AHeldWriteIsCarriedInPlaceOfTheNextToItsBlock) {
  program(key_);
  emu_->arm(nw::RPMB_FAULT_HOLD_WRITE, 0);
  Payload held = write_frames(key_, 4, 0, pattern(512, 1));
  EXPECT_EQ(send(nw::RPMB_EMU_WRITE, held), -EIO);
  EXPECT_EQ(counter(), 0) << "held, not carried out";
  emu_->arm(nw::RPMB_FAULT_CLEAR, 0);
  nw::Rpmb_emulator later(dir_ + "/dev", 64, 2);
  Payload elsewhere = write_frames(key_, 9, 0, pattern(256, 2));
  EXPECT_EQ(send(nw::RPMB_EMU_WRITE, elsewhere, &later), int32_t(kFrame));
  EXPECT_EQ(elsewhere.result(), 0u);
  Payload next = write_frames(key_, 4, 1, pattern(256, 3));
  EXPECT_EQ(send(nw::RPMB_EMU_WRITE, next, &later), int32_t(kFrame));
  EXPECT_EQ(next.result(), 3u) << "the held command at counter 0 was carried, the device's counter is 1";
  Payload again = write_frames(key_, 4, 1, pattern(512, 4));
  Payload stored = read_request(4, 2, 0x30);
  // The counter is 1: re-hold the held command's case at the current counter.
  later.arm(nw::RPMB_FAULT_HOLD_WRITE, 0);
  EXPECT_EQ(send(nw::RPMB_EMU_WRITE, again, &later), -EIO);
  Payload next2 = write_frames(key_, 4, 1, pattern(256, 5));
  EXPECT_EQ(send(nw::RPMB_EMU_WRITE, next2, &later), int32_t(kFrame));
  EXPECT_EQ(next2.result(), 0u);
  EXPECT_EQ(next2.counter(), 2u);
  EXPECT_EQ(next2.address(), 4u);
  EXPECT_EQ(openssl_mac(key_, next2, 1), hex(next2.frame(0) + 196, 32)) << "the held command's genuine answer";
  EXPECT_EQ(send(nw::RPMB_EMU_READ, stored, &later), int32_t(2 * kFrame));
  std::vector<uint8_t> got(stored.frame(0) + 228, stored.frame(0) + 484);
  got.insert(got.end(), stored.frame(1) + 228, stored.frame(1) + 484);
  EXPECT_EQ(got, pattern(512, 4)) << "both blocks of the held command, not the later one";
  Payload last = write_frames(key_, 4, 2, pattern(256, 6));
  EXPECT_EQ(send(nw::RPMB_EMU_WRITE, last, &later), int32_t(kFrame));
  EXPECT_EQ(last.counter(), 3u) << "the hold is spent";
}

// A normal world that carries a write and keeps a copy: the command is
// answered as the device answers it (here a refusing block's write
// failure), and the copy is carried in place of the next write to its first
// block, once the block takes writes again.
TEST_F(RpmbEmulator, ACarriedWriteCanBeKeptAsWell) {
  program(key_);
  emu_->arm(nw::RPMB_FAULT_REFUSE_BLOCK, 4);
  emu_->arm(nw::RPMB_FAULT_HOLD_WRITE, 1);
  Payload refused = write_frames(key_, 4, 0, pattern(256, 1));
  EXPECT_EQ(send(nw::RPMB_EMU_WRITE, refused), int32_t(kFrame));
  EXPECT_EQ(refused.result(), 5u);
  EXPECT_EQ(openssl_mac(key_, refused, 1), hex(refused.frame(0) + 196, 32));
  EXPECT_EQ(counter(), 0);
  emu_->arm(nw::RPMB_FAULT_CLEAR, 0);
  Payload next = write_frames(key_, 4, 0, pattern(256, 2));
  EXPECT_EQ(send(nw::RPMB_EMU_WRITE, next), int32_t(kFrame));
  EXPECT_EQ(next.result(), 0u);
  Payload r = read_request(4, 1, 1);
  send(nw::RPMB_EMU_READ, r);
  EXPECT_EQ(std::vector<uint8_t>(r.frame(0) + 228, r.frame(0) + 484), pattern(256, 1)) << "the copy, not the next";
  EXPECT_EQ(emu_->arm(nw::RPMB_FAULT_HOLD_WRITE, 2), -EINVAL);
}

TEST_F(RpmbEmulator, PowerCutStopsTheDevice) {
  program(key_);
  emu_->arm(nw::RPMB_FAULT_POWER_CUT, 1);
  Payload w0 = write_frames(key_, 0, 0, pattern(256, 1));
  EXPECT_EQ(send(nw::RPMB_EMU_WRITE, w0), int32_t(kFrame));
  Payload w1 = write_frames(key_, 1, 1, pattern(256, 2));
  EXPECT_EQ(send(nw::RPMB_EMU_WRITE, w1), -EIO);
  EXPECT_EQ(counter(), -EIO);
  emu_->arm(nw::RPMB_FAULT_CLEAR, 0);
  EXPECT_EQ(counter(), 1);

  emu_->arm(nw::RPMB_FAULT_POWER_CUT_FILE, 2);
  bool cut = false;
  EXPECT_EQ(emu_->file_write_allowance(256, &cut), 256u);
  EXPECT_FALSE(cut);
  EXPECT_EQ(emu_->file_write_allowance(1024, &cut), 256u);
  EXPECT_TRUE(cut);
  EXPECT_EQ(emu_->file_write_allowance(10, &cut), 0u);
  EXPECT_TRUE(cut);
}

}  // namespace
