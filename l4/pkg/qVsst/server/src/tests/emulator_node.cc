// The agent's RPMB device emulator behind the node's ioctls and host-backed
// file calls, for the RPMB tests.
#include "emulator_node.h"

#include <fcntl.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace sst_test {

namespace {

constexpr int kNodeFd = 1000;
// Used for the emulator and for fill_blocks alike, so that the image written there has the
// emulated device's size: 64 * 256 = 16384 bytes.
constexpr uint32_t kBlocks = 64;

// A file that cannot be opened gives an empty vector, which key() and blocks() pass on as empty.
std::vector<uint8_t> slurp(std::string const &path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

}  // namespace

std::vector<uint8_t> reference_mac(std::vector<uint8_t> const &key, uint8_t const *p, size_t n) {
  std::vector<uint8_t> span;
  // Takes bytes 228-511 of each frame, 284 per frame, in order; the MAC field before them is left
  // out.
  for (size_t i = 0; i < n; ++i) span.insert(span.end(), p + 512 * i + 228, p + 512 * i + 512);
  std::vector<uint8_t> mac(32);
  unsigned len = 0;
  HMAC(EVP_sha256(), key.data(), int(key.size()), span.data(), span.size(), mac.data(), &len);
  return mac;
}

Emulator_node::Emulator_node(std::string root) : root_(std::move(root)) {
  // Counted across the process, so nodes with the same root get directories of their own (emmc0,
  // emmc1 and so on) and do not share state.
  static unsigned devices = 0;
  dev_ = root_ + "/emmc" + std::to_string(devices++);
  emu_ = std::make_unique<nw::Rpmb_emulator>(dev_, kBlocks, 2);
}

// The state file: "RPMS", the key-programmed word, the key and the counter
// (big-endian).
void Emulator_node::write_state(bool keyed, std::vector<uint8_t> const &key, uint32_t counter) {
  // The file is 8 + 32 + 4 = 44 bytes long, the size key() insists on, with the programmed flag in
  // byte 7.
  std::vector<uint8_t> s = {'R', 'P', 'M', 'S', 0, 0, 0, uint8_t(keyed ? 1 : 0)};
  std::vector<uint8_t> k = key;
  // Brings the key to exactly 32 bytes, with zeros at the end if it is shorter, so that the
  // counter keeps its place at offset 40.
  k.resize(32);
  s.insert(s.end(), k.begin(), k.end());
  for (int i = 3; i >= 0; --i) s.push_back(uint8_t(counter >> (8 * i)));
  std::ofstream(dev_ + "/rpmb.state", std::ios::binary).write(reinterpret_cast<char const *>(s.data()), s.size());
}

// Programming a key this way also sets the counter back to 0, so set_counter has to come after it.
void Emulator_node::program(std::vector<uint8_t> const &key) { write_state(true, key, 0); }
void Emulator_node::forget_key() { write_state(false, {}, 0); }

std::vector<uint8_t> Emulator_node::key() const {
  std::vector<uint8_t> s = slurp(dev_ + "/rpmb.state");
  // A missing file, one of another size or a clear flag all read as no key.
  if (s.size() != 44 || s[7] == 0) return {};
  return {s.begin() + 8, s.begin() + 40};
}

// write_state replaces the whole file, so flag and key are read back first and written again
// unchanged.
void Emulator_node::set_counter(uint32_t counter) { write_state(!key().empty(), key(), counter); }

std::vector<uint8_t> Emulator_node::blocks() const { return slurp(dev_ + "/rpmb.img"); }

void Emulator_node::fill_blocks(uint8_t value) {
  std::vector<char> b(kBlocks * 256, char(value));
  std::ofstream(dev_ + "/rpmb.img", std::ios::binary).write(b.data(), b.size());
}

std::vector<Command> Emulator_node::writes(unsigned result) const {
  std::vector<Command> v;
  std::ifstream f(dev_ + "/rpmb.log");
  for (std::string l; std::getline(f, l);) {
    unsigned a = 0, n = 0, c = 0, r = 0;
    // Takes only lines from which all four numbers can be read and whose result is the one asked
    // for. With result 0, "write addr=3 count=2 counter=7 result=0" gives the command {3, 2, 7}.
    if (std::sscanf(l.c_str(), "write addr=%u count=%u counter=%u result=%u", &a, &n, &c, &r) == 4 && r == result)
      v.push_back({uint16_t(a), uint16_t(n), c});
  }
  return v;
}

std::string Emulator_node::host_path(char const *path) const { return root_ + path; }

int Emulator_node::open(char const *path, int flags, int mode) {
  opened.push_back(path);
  std::string p = path;
  if (p == "/dev/rpmb0" || p == "/dev/emmcrpmb0") {
    // Only the first name can be made to fail; the second still opens the node.
    if (p == "/dev/rpmb0" && rpmb0_missing) return fail(ENOENT);
    return node_fd_ = kNodeFd;
  }
  int fd = ::open(host_path(path).c_str(), flags, mode);
  return fd < 0 ? fail(errno) : fd;
}

int Emulator_node::close(int fd) {
  if (fd == kNodeFd) {
    node_fd_ = -1;
    return 0;
  }
  return ::close(fd) == 0 ? 0 : fail(errno);
}

int Emulator_node::read(int fd, void *buf, uint32_t len) {
  ssize_t r = ::read(fd, buf, len);
  return r < 0 ? fail(errno) : int(r);
}

int Emulator_node::write(int fd, void const *buf, uint32_t len) {
  ssize_t r = ::write(fd, buf, len);
  return r < 0 ? fail(errno) : int(r);
}

int Emulator_node::lseek(int fd, int32_t offset, int whence) {
  off_t r = ::lseek(fd, offset, whence);
  return r < 0 ? fail(errno) : int(r);
}

int Emulator_node::mkdir(char const *path, int mode) {
  // The search starts behind the root's slash, so only directories below the root are made. Their
  // errors are ignored, since they may exist; the last mkdir gives the result.
  std::string p = host_path(path);
  // Parents of the partition directory exist on a device: make them here.
  for (size_t at = root_.size() + 1; (at = p.find('/', at)) != std::string::npos; ++at)
    ::mkdir(p.substr(0, at).c_str(), 0700);
  return ::mkdir(p.c_str(), mode) == 0 ? 0 : fail(errno);
}

int Emulator_node::setprop(char const *name, char const *value) {
  props[name] = value;
  return 0;
}

// The argument travels as the file client carries it: {len, data} requests
// as the length word and the data, 7 and 8 as one answer word.
int Emulator_node::ioctl(int fd, int request, void *arg) {
  // Both counters go up before any check, so refused calls count too; the comparison adds 1 for
  // request 9 and 0 otherwise.
  ++ioctls;
  key_frames += request == 9;
  if (fd != node_fd_ || fd != kNodeFd) return fail(EBADF);
  // The first four bytes are the length word of a request with data, or the whole answer for 7 and
  // 8. A 512-byte frame thus makes a 516-byte payload.
  std::vector<uint8_t> payload(4);
  // For requests 7 and 8 arg is a single word, so io may be followed only after the request number
  // has been tested.
  auto *io = static_cast<sst::Nw_ioctl_buf *>(arg);
  bool word = request == 7 || request == 8;
  // The plain counter word and the authenticated counter read (type 2).
  bool counter = request == 7 || (request == 6 && io->len >= 512 && io->data[510] == 0 && io->data[511] == 2);
  // Answered before the emulator is called, so a forced failure does not reach it.
  if (counter && counter_fails) return fail(EIO);
  if (!word) {
    std::memcpy(payload.data(), &io->len, 4);
    payload.insert(payload.end(), io->data, io->data + io->len);
  }
  int32_t r = emu_->ioctl(uint32_t(request), payload.data(), payload.size());
  // The emulator reports an error as a negative errno; fail stores it as a positive one for
  // error() and returns -1.
  if (r < 0) return fail(-r);
  // Copies the answer back the way the request went in: the bare word, or the data behind the
  // length word, with io->len left as it was.
  if (word)
    std::memcpy(arg, payload.data(), 4);
  else
    std::memcpy(io->data, payload.data() + 4, io->len);
  return r;
}

}  // namespace sst_test
