// The library's side of the RPMB device: JEDEC frames built and checked
// under the device key. Every answer the device gives is taken only with its
// MAC, its request's nonce (reads, counter reads), its address, its type and,
// for writes, the counter one above the one sent.
#ifndef QV_RPMB_FRAMES_H
#define QV_RPMB_FRAMES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rpmb_cipher.h"

namespace nw {
class Rpmb_emulator;
}

namespace qv_rpmb {

constexpr uint32_t kDeviceBlock = 256;

class Rpmb_link {
 public:
  Rpmb_link(nw::Rpmb_emulator &device, const Key &key) : device_(device), key_(key) {}

  // The device's write counter, read with a nonce and checked. 0, -ENOKEY
  // (no key programmed), -EBADMSG (an answer that is not the device's under
  // our key) or -EIO.
  int read_counter(uint32_t *counter);
  // Programs our key into a device that has none. 0 or a negative errno.
  int program_key();
  // Blocks per write command, as the device reports it (at least 1).
  int max_write_blocks(uint32_t *blocks);

  // n whole blocks from first. 0, -ENOKEY, -EBADMSG or -EIO; on failure out
  // is zeroed.
  int read(uint32_t first, uint32_t n, uint8_t *out);
  // n whole blocks from first, in commands of at most the device's maximum;
  // each command is stored whole or not at all. 0, -ENOKEY, -EBADMSG or -EIO.
  int write(uint32_t first, uint32_t n, const uint8_t *data);

 private:
  int command(uint32_t request, uint8_t *frames, size_t n);
  int write_command(uint32_t first, uint32_t n, const uint8_t *data);
  // Sends signed write frames and checks the answer: 0, 1 for a counter
  // failure the device signed, or a negative errno. Until a checked answer
  // the frames stay pending.
  int send_write(const std::vector<uint8_t> &frames);
  // Whether the device holds the frames' blocks (after the answer to a
  // command sent at the process's first counter or at a refused command's).
  // 0, 1 or a negative errno.
  int check_landed(const std::vector<uint8_t> &frames);

  nw::Rpmb_emulator &device_;
  const Key &key_;
  bool counter_known_ = false;
  uint32_t counter_ = 0;
  // A write command sent and not answered as it should be: while the
  // device's counter reads its counter it can still land, so no other
  // command is signed at that counter; it is sent again as it was.
  std::vector<uint8_t> pending_;
  uint32_t pending_counter_ = 0;
  // The first counter the device vouched for in this process: a command an
  // earlier process signed at it may land in place of ours.
  bool start_known_ = false;
  uint32_t start_counter_ = 0;
  // The counter of a command dropped as refused for good: the normal world
  // may keep its frames and carry them in place of the next command signed
  // at that counter, once the device would take them.
  bool refused_known_ = false;
  uint32_t refused_counter_ = 0;
  uint32_t max_blocks_ = 0;
};

}  // namespace qv_rpmb

#endif
