// The storage server's block layer: requests 6, 7, 38 and 39 and the
// device's initialisation on the RPMB device (or the virtual-RPMB file)
// through the file client, with keys from the key service.
#include <sst_block_layer.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "rpmb_device.h"
#include "rpmb_request.h"
#include "sst_key_service.h"
#include "sst_nw_vfs_client.h"
#include "sst_server_log.h"

namespace sst {

namespace {

class Rpmb_block_layer : public Block_layer {
 public:
  void set_mode(bool virtual_mode, int key_not_programmed) override {
    std::lock_guard<std::recursive_mutex> g(lock_);
    device_ = std::make_unique<Rpmb_device>(vfs_, keys_, virtual_mode, key_not_programmed);
  }

  int open_device() override {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return device_ ? device_->init() : -1;
  }

  void close_device() override {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (device_) device_->close_node();
  }

  uint32_t max_wr_blocks() override {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return device_ ? device_->max_wr_blocks() : 0;
  }

  // The lock covers the whole transfer with its retries: the counter, the
  // descriptor and the key contexts change only under it.
  Block_status transfer(bool write, Block_transfer const &t, uint32_t block, uint32_t size,
                        uint32_t crypto) override {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!device_) {
      SST_ERR("rpmb init failed, %s=%d, flag=%d", write ? "write" : "read", 0, 0);
      return {-2, true};
    }
    Rpmb_area area{t.start, t.blocks, t.readable, t.writable, partition_key(t.partition), t.keystream};
    Rpmb_context ctx{*device_, keys_, tee_key_, &refresh_};
    Rpmb_status st = write ? rpmb_request_write(ctx, area, block, size, crypto, t.shm, t.shm_size)
                           : rpmb_request_read(ctx, area, block, size, crypto, t.shm, t.shm_size);
    return {st.status, st.reply};
  }

  int32_t set_key() override {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return device_ ? device_->program_key(refresh_) : -1;
  }

  int32_t key_status() override {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return device_ ? device_->key_status() : -1;
  }

  // The binding table's blocks: stored bytes, no encipherment; on the eMMC
  // with the authenticated write's own retries.
  int read_blocks(uint32_t first_block, uint32_t bytes, uint8_t *out) override {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (int r = raw_check(first_block, bytes)) return r;
    return device_->is_virtual() ? device_->virtual_read(first_block, bytes, out)
                                 : device_->read(uint16_t(first_block), bytes, out);
  }

  int write_blocks(uint32_t first_block, uint32_t bytes, uint8_t const *data) override {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (int r = raw_check(first_block, bytes)) return r;
    return device_->is_virtual() ? device_->virtual_write(first_block, bytes, data)
                                 : device_->write(uint16_t(first_block), bytes, data);
  }

  int key_state() override {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return device_ ? device_->key_state() : KEY_STATE_NOT_PROGRAMMED;
  }

  void set_binding_refresh(std::function<int()> refresh) override {
    std::lock_guard<std::recursive_mutex> g(lock_);
    refresh_ = std::move(refresh);
  }

  std::recursive_mutex &lock() override { return lock_; }

 private:
  // An initialised device (its key vouched for), data, and on the eMMC
  // blocks the frame's 16-bit address holds. Under the lock.
  int raw_check(uint32_t first_block, uint32_t bytes) {
    if (!device_ || !device_->initialised()) return -2;
    if (bytes == 0) return -22;
    if (!device_->is_virtual() && uint64_t(first_block) + (bytes - 1) / RPMB_BLOCK > 0xFFFF) return -22;
    return 0;
  }

  // The partition's own key context, made at its first use.
  Block_key *partition_key(char const *name) {
    if (!name || !*name) return nullptr;
    auto &k = partition_keys_[name];
    if (!k) k = std::make_unique<Block_key>(name);
    return k.get();
  }

  std::recursive_mutex lock_;
  Libvfs_client vfs_;
  Libkey_source keys_;
  std::unique_ptr<Rpmb_device> device_;
  std::function<int()> refresh_;
  Block_key tee_key_{"tee_00"};
  std::map<std::string, std::unique_ptr<Block_key>> partition_keys_;
};

}  // namespace

std::unique_ptr<Block_layer> make_block_layer() { return std::make_unique<Rpmb_block_layer>(); }

}  // namespace sst
