// The normal world as the RPMB layer sees it in tests: an eMMC RPMB node
// that checks and answers frames with OpenSSL's HMAC-SHA256, and file
// calls on the host under a temporary root that stands for /data.
#pragma once

#include <rpmb_frame.h>
#include <sst_nw_vfs.h>

#include <cstdint>
#include <map>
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

class Emmc_sim : public sst::Nw_vfs {
 public:
  explicit Emmc_sim(std::string root) : root_(std::move(root)) {}

  // Device state.
  std::vector<uint8_t> key;  // empty: not programmed
  uint32_t counter = 0;
  uint32_t max_blocks = 2;
  std::vector<uint8_t> blocks = std::vector<uint8_t>(64 * 256);
  std::vector<Command> writes;
  std::map<std::string, std::string> props;
  std::vector<std::string> opened;
  unsigned ioctls = 0;

  // Faults to answer with.
  bool forge_result_mac = false;
  int skip_counter = 0;  // result frames carrying counter + 2
  bool replay_read = false;
  bool wrong_nonce = false;
  bool forge_read_data = false;
  bool ebadf_once = false;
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
  int auth_write(uint8_t *buf, uint32_t len);
  int auth_read(uint8_t *buf, uint32_t len);

  std::string root_;
  int err_ = 0;
  int node_fd_ = -1;
  std::vector<uint8_t> last_read_;
};

}  // namespace sst_test
