// The eMMC RPMB device behind the agent's "/dev/rpmb0" and
// "/dev/emmcrpmb0": JEDEC authenticated frames checked and answered with
// HMAC-SHA256, a persistent backing file of 256-byte blocks and a state file
// (key, write counter) in its folder, shared by every opener (a file lock
// covers each command, so agents of several runs can share one device), a
// command log, and the faults a test arms.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

namespace nw {

// ioctl requests of the RPMB node and how their argument travels in the
// agent's payload: {len, frames} for 5, 6 and 9, one answer word for 7, 8.
enum : uint32_t {
  RPMB_EMU_WRITE = 5,
  RPMB_EMU_READ = 6,
  RPMB_EMU_COUNTER = 7,
  RPMB_EMU_MAX_BLOCKS = 8,
  RPMB_EMU_PROGRAM_KEY = 9,
};

// Faults a test arms (nw_control NW_CTL_RPMB_FAULT); each acts on the next
// command it concerns, the power cuts from then on.
enum Rpmb_fault : uint32_t {
  RPMB_FAULT_CLEAR = 0,          // disarm every fault, power back on
  RPMB_FAULT_FAIL_IOCTL = 1,     // arg: errno the next ioctl fails with (0: 9)
  RPMB_FAULT_CORRUPT_MAC = 2,    // the next answer's MAC is flipped
  RPMB_FAULT_COUNTER_PLUS2 = 3,  // arg: how many write results say counter + 2 (0: one)
  RPMB_FAULT_CHANGE_NONCE = 4,   // the next read answer carries another nonce (MAC valid)
  // arg: the next read answers this address's genuine frames; the next
  // write is carried out at this address and answered as such
  RPMB_FAULT_OTHER_ADDRESS = 5,
  RPMB_FAULT_REPLAY = 6,         // the next read or write answers the last genuine answer of its kind
  RPMB_FAULT_POWER_CUT = 7,      // arg: commands carried out before the power goes (every ioctl -EIO)
  RPMB_FAULT_POWER_CUT_FILE = 8, // arg: blocks of a virtual-RPMB file write that reach the file
  RPMB_FAULT_RECORD_READS = 9,   // from now on, keep each genuine read answer in "rpmb.recorded"
  RPMB_FAULT_REPLAY_RECORDED = 10, // arg: address (0xFFFFFFFF: any): from now on, reads there answer
                                   // the frames recorded last for that address and count
  RPMB_FAULT_ZERO_READ = 11,     // arg: address: its next read answers zero data with a zero MAC
  // arg: the older counter a normal world claims, until the faults are
  // cleared: write commands in turn get a made-up counter failure (not
  // carried out, no MAC) and the last genuine write answer; ioctl 7 answers
  // arg, an authenticated counter read the last genuine counter answer.
  RPMB_FAULT_STALE_COUNTER = 12,
  // The next write command is carried out and answered, but the normal world
  // keeps the answer (it is the last genuine write answer, for a replay) and
  // fails the ioctl with EIO.
  RPMB_FAULT_HIDE_WRITE = 13,
  // Until the faults are cleared, every counter read (ioctl 7 and the
  // authenticated counter read) fails with EIO.
  RPMB_FAULT_REFUSE_COUNTER = 14,
  // The next write command is held, not carried out, and the ioctl fails
  // with EIO. The normal world keeps the command (in "rpmb.held", so an
  // emulator of a later run has it too, and fault 0 does not give it back)
  // and carries it out in place of the next write command to the same first
  // block, answering that one with the held command's genuine answer.
  // arg 1: the command is carried out and answered as well (the normal
  // world keeps a copy of what it carried).
  RPMB_FAULT_HOLD_WRITE = 15,
  // arg: a block that refuses writes until the faults are cleared: a write
  // command covering it is not carried out and gets the device's signed
  // write failure (5).
  RPMB_FAULT_REFUSE_BLOCK = 16,
};

class Rpmb_emulator {
 public:
  // dir holds "rpmb.img" (blocks), "rpmb.state" and "rpmb.log"; it is made
  // when missing. blocks: the device's size; max_wr: blocks per write.
  Rpmb_emulator(std::string dir, uint32_t blocks, uint32_t max_wr = 2);

  // One ioctl on an open node: the argument as the agent's payload carries
  // it (room bytes). The ioctl's result, or minus the errno.
  int32_t ioctl(uint32_t request, uint8_t *payload, size_t room);
  // A test's fault; -22 for an unknown one.
  int32_t arm(uint32_t fault, uint32_t arg);

  // For the agent's virtual-RPMB file writes: how many of len bytes may
  // reach the file (all when no cut is armed); after a cut every write of
  // the file fails.
  size_t file_write_allowance(size_t len, bool *cut);

  std::string const &dir() const { return dir_; }
  // Appends a line to the command log (the agent notes node opens and
  // closes there).
  void log(char const *fmt, ...) __attribute__((format(printf, 2, 3)));

 private:
  struct State {
    bool keyed = false;
    uint8_t key[32] = {};
    uint32_t counter = 0;
  };

  int32_t command(uint32_t request, uint8_t *payload, size_t room);
  uint16_t program_key(uint8_t *frame, State &st);
  void auth_write(uint8_t *frames, size_t n, State &st);
  void auth_read(uint8_t *frames, size_t n, State &st);
  void counter_read(uint8_t *frames, size_t n, State &st);
  // The stale-counter fault's turn at a write; true when it answered.
  bool stale_write(uint8_t *frames, uint16_t address, uint32_t sent_counter, size_t n);
  // The hold fault: keeps a write command's frames; takes them back for a
  // write to the same first block.
  void hold(uint8_t const *frames, size_t n);
  bool take_held(uint16_t address, std::vector<uint8_t> *frames);
  void record_read(uint8_t const *frames, size_t n);
  bool replay_recorded(uint8_t *frames, size_t n, uint16_t address);
  // Result word with the counter-expired bit when the counter is spent.
  static uint16_t result_bits(uint16_t result, State const &st);

  bool load(State *st);
  bool save(State const &st);
  bool read_blocks(uint32_t first, size_t n, uint8_t *out);
  bool write_blocks(uint32_t first, size_t n, uint8_t const *frames, uint32_t new_counter, State &st);
  void recover();

  std::string dir_;
  uint32_t blocks_;
  uint32_t max_wr_;
  std::mutex lock_;
  std::mutex log_lock_;

  // Armed faults.
  int fail_errno_ = 0;
  bool corrupt_mac_ = false, change_nonce_ = false, replay_ = false;
  uint32_t counter_plus2_ = 0;
  bool other_address_ = false;
  uint16_t other_address_value_ = 0;
  bool power_cut_armed_ = false, power_off_ = false;
  uint32_t power_commands_left_ = 0;
  bool file_cut_armed_ = false, file_off_ = false;
  uint32_t file_blocks_left_ = 0;
  bool record_reads_ = false, replay_recorded_ = false, zero_read_ = false;
  uint32_t replay_address_ = 0;
  uint16_t zero_address_ = 0;
  bool stale_ = false, stale_replay_next_ = false;
  bool hide_write_ = false, refuse_counter_ = false, hold_write_ = false, hold_carries_ = false;
  bool refuse_block_armed_ = false;
  uint32_t refuse_block_ = 0;
  uint32_t stale_counter_ = 0;
  std::vector<uint8_t> last_read_, last_write_, last_counter_;
};

}  // namespace nw
