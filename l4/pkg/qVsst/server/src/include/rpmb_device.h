// The RPMB device of the storage server: authenticated block transfers
// through the normal-world RPMB node, or the virtual-RPMB file on devices
// without a usable RPMB, the write counter, the authentication key's state
// and its programming.
#pragma once

#include <stdint.h>

#include <functional>
#include <vector>

#include "rpmb_frame.h"
#include "sst_nw_vfs.h"

namespace sst {

// ioctl requests of the normal-world RPMB node.
enum : int {
  RPMB_IOC_WRITE = 5,
  RPMB_IOC_READ = 6,
  RPMB_IOC_COUNTER = 7,
  RPMB_IOC_MAX_BLOCKS = 8,
  RPMB_IOC_PROGRAM_KEY = 9,
};

// Key state word: what the boot loader reported, then the key status. It
// reads 1 only while the boot loader reported the key not programmed.
enum : int { KEY_STATE_MATCHED = 0, KEY_STATE_NOT_PROGRAMMED = 1, KEY_STATE_NOT_MATCHED = 2 };

// Request 38's answer when the boot loader found a key on the device: the
// key is not sent.
enum : int { RPMB_KEY_PROGRAMMING_REFUSED = -13 };

extern char const kRpmbVirtualFile[];
extern char const kRpmbVirtualDir[];

class Rpmb_device {
 public:
  // key_state: 1 when the boot loader reported the key not programmed.
  Rpmb_device(Nw_vfs &vfs, Key_source &keys, bool virtual_mode, int key_state);
  ~Rpmb_device();
  Rpmb_device(Rpmb_device const &) = delete;
  Rpmb_device &operator=(Rpmb_device const &) = delete;

  // Called on every open of an RPMB partition. 0 when ready (or the key is
  // not programmed yet), TVM_DEV_NOT_READY, 1, 2, -1 or the key status.
  int init();
  // 0 matched, 1 not programmed, 2 not matched, -1 unknown.
  int key_status();
  // Storage request 38; binding_refresh runs once the device is usable,
  // and again at the next request 38 while it has failed. 0, or the
  // failure (the refresh's included). The key goes out only to a device the
  // boot loader found without one (RPMB_KEY_PROGRAMMING_REFUSED otherwise).
  int program_key(std::function<int()> const &binding_refresh);
  // Runs the binding refresh and keeps its result in binding_result; 0 or
  // its failure.
  int refresh_binding(std::function<int()> const &binding_refresh);

  // Authenticated transfers of bytes from absolute block first: 0, an RPMB
  // result code, 5 without memory, or the node's failure. A write goes out
  // only at a counter the device vouched for: after a write that failed or
  // went unchecked it reads the counter first, and without one it sends
  // nothing (-1, or 3 after a counter failure). A counter signs one command:
  // while a command whose outcome is unknown can still land, it is the only
  // one that goes out, as it was.
  int write(uint16_t first, uint32_t bytes, uint8_t const *data);
  int read(uint16_t first, uint32_t bytes, uint8_t *out);
  // Reads the write counter into the device state with the authenticated
  // counter read (our nonce, the device's MAC): the counter a write uses is
  // always one the device vouched for, never one the normal world chose.
  // 0 or -1.
  int read_counter();
  // Closes the node's descriptor; the next transfer reopens it.
  void close_node();

  int virtual_write(uint32_t block, uint32_t bytes, uint8_t const *data);
  int virtual_read(uint32_t block, uint32_t bytes, uint8_t *out);

  bool initialised() const { return initialised_; }
  bool is_virtual() const { return virtual_; }
  uint32_t max_wr_blocks() const { return max_wr_blocks_; }
  uint32_t counter() const { return counter_; }
  int key_state() const { return key_state_; }
  // Result of the last binding refresh; requests 6 and 7 need it 0 and
  // run a failed one again first.
  int binding_result = 0;

 private:
  int ioctl(int request, void *arg);
  // The node's plain counter word (ioctl 7): whether the device answers
  // for a key at all; its value is not used.
  int probe_counter();
  int open_node(bool rpmb0_first);
  int open_virtual(int flags, int mode);
  int write_pass(uint16_t first, uint32_t bytes, uint8_t const *data);
  // Sends one signed write command of n blocks and checks its answer; the
  // command is pending until an answer is checked.
  int send_write(std::vector<uint8_t> const &command, unsigned n);
  // After the answer to a command sent at the run's first counter or at a
  // refused command's: whether the device holds the command's blocks (a
  // command an earlier run signed at that counter, or the refused one, may
  // have landed in its place). 0, 3 or the read's code.
  int check_landed(std::vector<uint8_t> const &command, unsigned n);
  int check_result_frame(rpmb_frame const &f, uint16_t address, uint32_t sent);
  // Whether a failure answer is the device's own word that it did not take
  // the command at counter sent and never will (an address outside it, a
  // block that refuses writes, a spent counter).
  bool refused_for_good(rpmb_frame const &f, uint16_t address, uint32_t sent);

  Nw_vfs &vfs_;
  Key_source &keys_;
  bool virtual_;
  // The boot loader found the device without a key: the one word that may
  // send the key. The key state can be spoiled by the normal world.
  bool const boot_blank_;
  int key_state_;
  bool initialised_ = false;
  int fd_ = -1;
  uint32_t counter_ = 0;
  // Set while counter_ is one the device vouched for and no write went
  // out since that was not answered as it should be.
  bool counter_known_ = false;
  // A write command sent and not answered as it should be (frames as sent,
  // 512 bytes a block): while the device's counter reads its counter it can
  // still land, so nothing else is signed at that counter.
  std::vector<uint8_t> pending_;
  uint32_t pending_counter_ = 0;
  // The first counter the device vouched for in this run: an earlier run
  // may have left a command signed at it.
  bool start_known_ = false;
  uint32_t start_counter_ = 0;
  // The counter of a command dropped as refused for good: the normal world
  // may keep its frames and carry them in place of the next command signed
  // at that counter, once the device would take them.
  bool refused_known_ = false;
  uint32_t refused_counter_ = 0;
  uint32_t max_wr_blocks_ = 0;
  uint8_t key_[RPMB_KEY_SIZE] = {};
  bool key_loaded_ = false;
};

}  // namespace sst
