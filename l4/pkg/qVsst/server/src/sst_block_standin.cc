// Stands in for the RPMB block layer until it is bound: the device opens
// (an RPMB partition gets its shared buffer), block requests answer as an
// uninitialised device does (-2), the key status is unknown and the key
// state says not programmed, so the dynamic partitions keep their binding
// table in memory only until request 38 (which this device refuses).
#include <sst_block_layer.h>

#include "sst_server_log.h"

namespace sst {

namespace {

class Block_standin : public Block_layer {
 public:
  void set_mode(bool, int) override {}
  int open_device() override { return 0; }
  void close_device() override {}
  uint32_t max_wr_blocks() override { return 0; }
  Block_status transfer(bool write, Block_transfer const &, uint32_t, uint32_t, uint32_t) override {
    if (write)
      SST_ERR("rpmb init failed, write=%d, flag=%d", 0, 0);
    else
      SST_ERR("rpmb init failed, read=%d, flag=%d", 0, 0);
    return {-2, true};
  }
  int32_t set_key() override { return -2; }
  int32_t key_status() override { return -1; }
  int read_blocks(uint32_t, uint32_t, uint8_t *) override { return -2; }
  int write_blocks(uint32_t, uint32_t, uint8_t const *) override { return -2; }
  int key_state() override { return 1; }
  void set_binding_refresh(std::function<int()>) override {}
  std::recursive_mutex &lock() override { return lock_; }

 private:
  std::recursive_mutex lock_;
};

}  // namespace

std::unique_ptr<Block_layer> make_block_layer() { return std::make_unique<Block_standin>(); }

}  // namespace sst
