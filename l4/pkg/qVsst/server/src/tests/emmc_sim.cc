// A simulated eMMC RPMB node and host-backed file calls for the RPMB tests.
#include "emmc_sim.h"

#include <fcntl.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sst_test {

namespace {

// Stands for the simulated node; close and ioctl use it to tell the node from a host descriptor.
constexpr int kNodeFd = 1000;

// Frame fields are big-endian: put_be(p, 0x0102, 2) stores 01 02, and get_be turns them back into
// 0x0102.
void put_be(uint8_t *p, uint32_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) p[i] = uint8_t(v >> (8 * (n - 1 - i)));
}
uint32_t get_be(uint8_t const *p, unsigned n) {
  uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

// Joins the last 284 bytes of each frame and computes one MAC over them, so two frames give a
// 568-byte span. The MAC field at 196-227 lies outside it.
std::vector<uint8_t> reference_mac(std::vector<uint8_t> const &key, uint8_t const *p, size_t n) {
  std::vector<uint8_t> span;
  for (size_t i = 0; i < n; ++i) span.insert(span.end(), p + 512 * i + 228, p + 512 * i + 512);
  std::vector<uint8_t> mac(32);
  unsigned len = 0;
  HMAC(EVP_sha256(), key.data(), int(key.size()), span.data(), span.size(), mac.data(), &len);
  return mac;
}

std::string Emmc_sim::host_path(char const *path) const {
  std::string p = path;
  return root_ + p;
}

int Emmc_sim::open(char const *path, int flags, int mode) {
  // Recorded before any check, so failed attempts show up in opened as well.
  opened.push_back(path);
  std::string p = path;
  if (p == "/dev/rpmb0" || p == "/dev/emmcrpmb0") {
    if (p == "/dev/rpmb0" && rpmb0_missing) return fail(ENOENT);
    return node_fd_ = kNodeFd;
  }
  int fd = ::open(host_path(path).c_str(), flags, mode);
  return fd < 0 ? fail(errno) : fd;
}

int Emmc_sim::close(int fd) {
  if (fd == kNodeFd) {
    node_fd_ = -1;
    return 0;
  }
  return ::close(fd) == 0 ? 0 : fail(errno);
}

int Emmc_sim::read(int fd, void *buf, uint32_t len) {
  ssize_t r = ::read(fd, buf, len);
  return r < 0 ? fail(errno) : int(r);
}

int Emmc_sim::write(int fd, void const *buf, uint32_t len) {
  ssize_t r = ::write(fd, buf, len);
  return r < 0 ? fail(errno) : int(r);
}

int Emmc_sim::lseek(int fd, int32_t offset, int whence) {
  off_t r = ::lseek(fd, offset, whence);
  return r < 0 ? fail(errno) : int(r);
}

int Emmc_sim::mkdir(char const *path, int mode) {
  // The search starts behind the root and its slash. With root "/tmp/x" and path "/data/a" it
  // begins at 7, finds the slash at 11 and makes "/tmp/x/data". Errors are ignored there because
  // parents may exist already; only the last mkdir decides the result.
  std::string p = host_path(path);
  // Parents of the partition directory exist on a device: make them here.
  for (size_t at = root_.size() + 1; (at = p.find('/', at)) != std::string::npos; ++at)
    ::mkdir(p.substr(0, at).c_str(), 0700);
  return ::mkdir(p.c_str(), mode) == 0 ? 0 : fail(errno);
}

int Emmc_sim::setprop(char const *name, char const *value) {
  props[name] = value;
  return 0;
}

int Emmc_sim::ioctl(int fd, int request, void *arg) {
  ++ioctls;
  // After close node_fd_ is -1, so a descriptor kept from before gets EBADF until the node is
  // opened again.
  if (fd != node_fd_ || fd != kNodeFd) return fail(EBADF);
  if (ebadf_once) {
    ebadf_once = false;
    return fail(EBADF);
  }
  // Only requests 5, 6 and 9 may use io; for 7 and 8 arg points to a single word.
  auto *io = static_cast<sst::Nw_ioctl_buf *>(arg);
  switch (request) {
    case 5: return auth_write(io->data, io->len);
    case 6: return auth_read(io->data, io->len);
    case 7:
      if (counter_fails) return fail(EIO);
      *static_cast<uint32_t *>(arg) = counter;
      return 0;
    case 8: *static_cast<uint32_t *>(arg) = max_blocks; return 0;
    case 9: {
      uint8_t *f = io->data;
      // Decided before the key is stored: the first key gives result 0, a later one gives 1 and
      // leaves the old key in place. The key has to be taken from bytes 196-227 before the frame
      // is cleared for the answer.
      uint16_t result = key.empty() ? 0 : 1;
      if (key.empty()) key.assign(f + 196, f + 228);
      std::memset(f, 0, 512);
      put_be(f + 508, result, 2);
      put_be(f + 510, 0x0100, 2);
      return 0;
    }
    default: return fail(EINVAL);
  }
}

// Checks a write in the order key present (7), MAC (2), counter (3), frame type and count (1), and
// stores data only if all pass. The return value is 0 even for a refused write; the refusal is in
// the result field of the answer frame.
int Emmc_sim::auth_write(uint8_t *buf, uint32_t len) {
  size_t n = len / 512;
  if (n == 0) return fail(EINVAL);
  uint16_t address = uint16_t(get_be(buf + 504, 2));
  uint32_t c = get_be(buf + 500, 4);
  uint16_t result = 0;
  if (key.empty()) {
    result = 7;
  } else if (reference_mac(key, buf, n) != std::vector<uint8_t>(buf + 512 * (n - 1) + 196, buf + 512 * (n - 1) + 228)) {
    result = 2;
  } else if (c != counter) {
    result = 3;
  } else {
    for (size_t i = 0; i < n; ++i) {
      if (get_be(buf + 512 * i + 510, 2) != 3 || get_be(buf + 512 * i + 506, 2) != n) result = 1;
    }
    if (result == 0) {
      // Frames go to consecutive blocks: two frames at address 5 fill bytes 1280-1535 and
      // 1536-1791.
      for (size_t i = 0; i < n; ++i) std::memcpy(&blocks[(address + i) * 256], buf + 512 * i + 228, 256);
      // Logs the counter that the request carried, so this comes before the increment.
      writes.push_back({address, uint16_t(n), c});
      ++counter;
    }
  }
  std::memset(buf, 0, 512);
  // With the fault on, a write accepted at counter 10 moves the counter to 11 but reports 12.
  // skip_counter is the number of answers still to be altered, and the MAC below covers the
  // altered value.
  uint32_t reported = counter + (skip_counter > 0 ? 1 : 0);
  if (skip_counter > 0) --skip_counter;
  put_be(buf + 500, reported, 4);
  put_be(buf + 504, address, 2);
  put_be(buf + 508, result, 2);
  put_be(buf + 510, 0x0300, 2);
  if (!key.empty()) {
    std::vector<uint8_t> mac = reference_mac(key, buf, 1);
    std::memcpy(buf + 196, mac.data(), 32);
  }
  // Changed after the MAC was computed, so that it no longer matches the frame.
  if (forge_result_mac) buf[196] ^= 1;
  return 0;
}

int Emmc_sim::auth_read(uint8_t *buf, uint32_t len) {
  size_t n = len / 512;
  if (n == 0) return fail(EINVAL);
  // Returns the previous answer with its old nonce and a MAC that still fits. The equal length
  // also keeps the copy within the caller's buffer.
  if (replay_read && last_read_.size() == len) {
    std::memcpy(buf, last_read_.data(), len);
    return 0;
  }
  uint8_t nonce[16];
  // The nonce and the address are saved first, because the answer is built in the same buffer
  // after it is cleared.
  std::memcpy(nonce, buf + 484, 16);
  if (wrong_nonce) nonce[0] ^= 0x80;
  uint16_t address = uint16_t(get_be(buf + 504, 2));
  uint16_t result = key.empty() ? 7 : 0;
  std::memset(buf, 0, len);
  for (size_t i = 0; i < n; ++i) {
    uint8_t *f = buf + 512 * i;
    if (result == 0) std::memcpy(f + 228, &blocks[(address + i) * 256], 256);
    std::memcpy(f + 484, nonce, 16);
    put_be(f + 504, address, 2);
    put_be(f + 506, uint32_t(n), 2);
    put_be(f + 508, result, 2);
    put_be(f + 510, 0x0400, 2);
  }
  if (!key.empty()) {
    std::vector<uint8_t> mac = reference_mac(key, buf, n);
    // One MAC covers all frames and stands in the last one only.
    std::memcpy(buf + 512 * (n - 1) + 196, mac.data(), 32);
  }
  // Byte 228 is the first data byte and lies inside the MAC's span, so the change makes the MAC
  // check fail.
  if (forge_read_data) buf[228] ^= 1;
  last_read_.assign(buf, buf + len);
  return 0;
}

}  // namespace sst_test
