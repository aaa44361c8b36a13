// An RPMB block layer in memory for the dynamic-partition tests: 256-byte
// blocks (optionally kept in a file, so a restarted server finds them),
// requests 6 and 7 with the real per-block cipher, a log of the blocks
// written, a power cut after k block writes and a hook that fails chosen
// transfers.
#pragma once

#include <rpmb_block_cipher.h>
#include <sst_block_layer.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sst_test {

struct Block_store {
  std::vector<uint8_t> bytes;   // unwritten blocks read as 0
  std::vector<uint32_t> written;  // every block written, in order
  // Blocks that may still be written; past them the power is gone and
  // writes are lost (-1: no cut).
  long power_blocks = -1;
  // Called before every raw transfer: non-zero fails it with that code.
  std::function<int(bool write, uint32_t block, uint32_t bytes)> fault;
  std::string file;  // "" in memory only

  void load();
  void save() const;
  bool write(uint32_t block, uint8_t const *data, uint32_t n);
  void read(uint32_t block, uint8_t *out, uint32_t n) const;
};

// Keys for crypto types 2 and 3: SHA-256 of the label.
class Sha_keys : public sst::Key_source {
 public:
  int get_key(int type, uint8_t *out, uint32_t len) override;
  int derive_key(char const *label, uint32_t label_len, uint8_t *out, uint32_t *len) override;
};

class Mem_block_layer : public sst::Block_layer {
 public:
  explicit Mem_block_layer(std::shared_ptr<Block_store> store, int key_state = 0)
      : store_(std::move(store)), key_state_(key_state) {}

  void set_mode(bool, int) override {}
  int open_device() override { return 0; }
  void close_device() override {}
  uint32_t max_wr_blocks() override { return 2; }
  sst::Block_status transfer(bool write, sst::Block_transfer const &t, uint32_t block, uint32_t size,
                             uint32_t crypto) override;
  int32_t set_key() override { return program_key(); }
  int32_t key_status() override { return key_state_; }
  int read_blocks(uint32_t first_block, uint32_t bytes, uint8_t *out) override;
  int write_blocks(uint32_t first_block, uint32_t bytes, uint8_t const *data) override;
  int key_state() override { return key_state_; }
  void set_binding_refresh(std::function<int()> refresh) override { refresh_ = std::move(refresh); }
  std::recursive_mutex &lock() override { return lock_; }

  // Request 38: the key is programmed, then the binding refresh runs.
  int program_key();

  Block_store &store() { return *store_; }

 private:
  sst::Block_key &key_of(std::string const &label);

  std::recursive_mutex lock_;
  std::shared_ptr<Block_store> store_;
  int key_state_;
  std::function<int()> refresh_;
  int binding_result_ = 0;
  Sha_keys keys_;
  std::map<std::string, std::unique_ptr<sst::Block_key>> block_keys_;
};

}  // namespace sst_test
