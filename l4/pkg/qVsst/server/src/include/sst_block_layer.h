// What the partition and pipe servers need of the RPMB block layer and of
// the dynamic-partition service: one interface, so the servers do not
// depend on how the blocks are reached.
#pragma once

#include <stdint.h>

#include <memory>

namespace sst {

struct Block_transfer {
  uint32_t start;  // bytes from the start of the RPMB
  uint32_t blocks;
  bool readable, writable;
  char const *partition;  // the partition's name (its own key's label)
  uint8_t *shm;
  uint32_t shm_size;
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
  // Starts the thread that serves sst_dyn_creat; false when it is absent.
  virtual bool start_dynamic_partitions() = 0;
};

// The block layer of this build (see the README's "Not here yet").
std::unique_ptr<Block_layer> make_block_layer();

}  // namespace sst
