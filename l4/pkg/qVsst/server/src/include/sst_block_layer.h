// What the partition and pipe servers and the dynamic-partition service
// need of the RPMB block layer: one interface, so the servers do not depend
// on how the blocks are reached.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <mutex>

#include "rpmb_keystream.h"

namespace sst {

struct Block_transfer {
  uint32_t start;  // bytes from the start of the RPMB
  uint32_t blocks;
  bool readable, writable;
  char const *partition;  // the partition's name (its own key's label)
  uint8_t *shm;
  uint32_t shm_size;
  // The counters of the area's blocks (types 2 and 3): a dynamic area that
  // grew was moved with its stored bytes and keeps the keystream of where
  // it began.
  Keystream keystream = {};
};

struct Block_status {
  int32_t status;
  bool reply;  // false: the request ends without reply data (label -1)
};

class Block_layer {
 public:
  virtual ~Block_layer() = default;
  // The RPMB mode the monitor reported at start-up: the virtual-RPMB file
  // or the eMMC; 1 when the boot loader found the key not programmed.
  virtual void set_mode(bool virtual_mode, int key_not_programmed) = 0;
  // On every open of an RPMB partition: 0, TVM_DEV_NOT_READY or negative.
  virtual int open_device() = 0;
  // After a failed open that had opened the device.
  virtual void close_device() = 0;
  virtual uint32_t max_wr_blocks() = 0;
  // Requests 6 and 7 (level and crypto checks included).
  virtual Block_status transfer(bool write, Block_transfer const &t, uint32_t block, uint32_t size,
                                uint32_t crypto) = 0;
  virtual int32_t set_key() = 0;     // request 38
  virtual int32_t key_status() = 0;  // request 39
  // For the dynamic partitions' binding table and the moves of grown areas:
  // the stored bytes of absolute blocks, without encipherment, through the
  // eMMC frames or the virtual file. 0, or the transfer's failure code; -2
  // while the device is not initialised.
  virtual int read_blocks(uint32_t first_block, uint32_t bytes, uint8_t *out) = 0;
  virtual int write_blocks(uint32_t first_block, uint32_t bytes, uint8_t const *data) = 0;
  // The key state word after open_device(): 0 matched, 1 not programmed
  // (only while the boot loader reported so), 2 not matched, -1 unknown.
  virtual int key_state() = 0;
  // Request 38 runs refresh once the key is programmed, under lock();
  // requests 6 and 7 are refused while its last result is not 0.
  virtual void set_binding_refresh(std::function<int()> refresh) = 0;
  // The one lock over the device, its write counter and key contexts and
  // the binding data: held for a whole transfer with its retries, and by
  // the dynamic partitions for a whole allocation.
  virtual std::recursive_mutex &lock() = 0;
};

// The block layer of this build (see the README's "Not here yet").
std::unique_ptr<Block_layer> make_block_layer();

}  // namespace sst
