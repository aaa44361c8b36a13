// The normal world as the RPMB layer sees it in tests: the agent's RPMB
// device emulator behind the node's ioctls (its argument in the agent's
// payload form), and file calls on the host under a temporary root that
// stands for /data.
#pragma once

#include <rpmb_emulator.h>
#include <rpmb_frame.h>
#include <sst_nw_vfs.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sst_test {

// HMAC-SHA256 of bytes 228-511 of n frames at p, by OpenSSL.
std::vector<uint8_t> reference_mac(std::vector<uint8_t> const &key, uint8_t const *p, size_t n);

struct Command {
  uint16_t address, count;
  uint32_t counter;
  bool operator==(Command const &o) const {
    return address == o.address && count == o.count && counter == o.counter;
  }
};

class Emulator_node : public sst::Nw_vfs {
 public:
  // A new device of 64 blocks, 2 a write, its key not programmed.
  explicit Emulator_node(std::string root);

  // Device state, kept in the emulator's files.
  void program(std::vector<uint8_t> const &key);
  void forget_key();
  std::vector<uint8_t> key() const;  // empty: not programmed
  void set_counter(uint32_t counter);
  std::vector<uint8_t> blocks() const;
  void fill_blocks(uint8_t value);
  // The write commands the device answered with this result (0: carried
  // out).
  std::vector<Command> writes(unsigned result = 0) const;
  // A fault of the emulator (nw::Rpmb_fault).
  void arm(uint32_t fault, uint32_t arg = 0) { emu_->arm(fault, arg); }

  std::map<std::string, std::string> props;
  std::vector<std::string> opened;
  unsigned ioctls = 0;
  unsigned key_frames = 0;  // key-programming frames (ioctl 9) that reached the node
  // Faults of the way to the node: every counter query fails.
  bool counter_fails = false;
  bool rpmb0_missing = false;

  int open(char const *path, int flags, int mode) override;
  int close(int fd) override;
  int read(int fd, void *buf, uint32_t len) override;
  int write(int fd, void const *buf, uint32_t len) override;
  int lseek(int fd, int32_t offset, int whence) override;
  int mkdir(char const *path, int mode) override;
  int ioctl(int fd, int request, void *arg) override;
  int setprop(char const *name, char const *value) override;
  int error() override { return err_; }

  std::string host_path(char const *path) const;

 private:
  int fail(int e) {
    err_ = e;
    return -1;
  }
  void write_state(bool keyed, std::vector<uint8_t> const &key, uint32_t counter);

  std::string root_, dev_;
  std::unique_ptr<nw::Rpmb_emulator> emu_;
  int err_ = 0;
  int node_fd_ = -1;
};

}  // namespace sst_test
