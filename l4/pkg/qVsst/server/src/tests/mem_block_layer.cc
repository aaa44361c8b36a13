/*
 * Backs partition requests and raw block access with one byte vector, optionally mirrored to a
 * file. Raw reads and writes need only a programmed key and pass the store's fault hook; partition
 * transfers also need a successful binding refresh, and run the cipher between the caller's buffer
 * and the store. Both paths take the same recursive lock and meet the power cut in the store's
 * write.
 */
#include "mem_block_layer.h"

#include <openssl/sha.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace sst_test {

namespace {

constexpr uint32_t kBlock = 256;
constexpr int kNotProgrammed = 7;  // RPMB result: key not programmed
constexpr int kWriteFailure = 5;

}  // namespace

void Block_store::load() {
  if (file.empty()) return;
  std::ifstream f(file, std::ios::binary);
  // A file that does not exist yet leaves the vector empty, so every block reads as 0.
  bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void Block_store::save() const {
  if (file.empty()) return;
  std::string tmp = file + ".tmp";
  // The temporary stream closes at the end of this statement, so the data is flushed before the
  // rename replaces the old file.
  std::ofstream(tmp, std::ios::binary).write(reinterpret_cast<char const *>(bytes.data()), long(bytes.size()));
  std::rename(tmp.c_str(), file.c_str());
}

bool Block_store::write(uint32_t block, uint8_t const *data, uint32_t n) {
  for (uint32_t off = 0; off < n; off += kBlock) {
    // The cut is checked per block, so a write can be torn: 600 bytes with 2 blocks of power left
    // store two blocks, then return false.
    if (power_blocks == 0) return false;
    if (power_blocks > 0) --power_blocks;
    size_t at = size_t(block) * kBlock + off;
    if (bytes.size() < at + kBlock) bytes.resize(at + kBlock);
    // A block is written whole; the last one of the data is filled with 0.
    std::memset(&bytes[at], 0, kBlock);
    std::memcpy(&bytes[at], data + off, std::min(kBlock, n - off));
    written.push_back(block + off / kBlock);
    save();
  }
  return true;
}

void Block_store::read(uint32_t block, uint8_t *out, uint32_t n) const {
  for (uint32_t i = 0; i < n; ++i) {
    size_t at = size_t(block) * kBlock + i;
    out[i] = at < bytes.size() ? bytes[at] : 0;
  }
}

int Sha_keys::get_key(int, uint8_t *, uint32_t) { return -1; }

int Sha_keys::derive_key(char const *label, uint32_t label_len, uint8_t *out, uint32_t *len) {
  if (*len < 32) return -1;
  SHA256(reinterpret_cast<uint8_t const *>(label), label_len, out);
  *len = 32;
  return 0;
}

sst::Block_key &Mem_block_layer::key_of(std::string const &label) {
  auto &k = block_keys_[label];
  if (!k) k = std::make_unique<sst::Block_key>(label);
  return *k;
}

int Mem_block_layer::read_blocks(uint32_t first_block, uint32_t bytes, uint8_t *out) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (key_state_ != 0) return kNotProgrammed;
  if (store_->fault)
    if (int r = store_->fault(false, first_block, bytes)) return r;
  store_->read(first_block, out, bytes);
  return 0;
}

int Mem_block_layer::write_blocks(uint32_t first_block, uint32_t bytes, uint8_t const *data) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (key_state_ != 0) return kNotProgrammed;
  if (store_->fault)
    if (int r = store_->fault(true, first_block, bytes)) return r;
  return store_->write(first_block, data, bytes) ? 0 : kWriteFailure;
}

int Mem_block_layer::program_key() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // Set before the refresh runs, so a refresh that calls the raw block methods gets past their key
  // check; the recursive lock lets it re-enter on this thread.
  key_state_ = 0;
  // The result is kept: non-zero makes transfer answer -2 until a later call succeeds.
  binding_result_ = refresh_ ? refresh_() : 0;
  return binding_result_;
}

// Requests 6 and 7 without the cut at the area's end: what the servers see
// of a block layer.
sst::Block_status Mem_block_layer::transfer(bool write, sst::Block_transfer const &t, uint32_t block, uint32_t size,
                                            uint32_t crypto) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (key_state_ != 0 || binding_result_ != 0) return {-2, true};
  if (crypto < 1 || crypto > 3) return {-22, true};
  if (write ? !t.writable : !t.readable) return {-13, true};
  if (size == 0 || size > t.shm_size) return {-22, true};
  // The sum is 64-bit so it cannot wrap. With 4 blocks, block 3 and 512 bytes give 1280 > 1024:
  // refused whole, nothing written.
  if (block >= t.blocks || uint64_t(block) * kBlock + size > uint64_t(t.blocks) * kBlock) return {-13, true};
  // The area's start is in bytes: start 2048 and block 1 give absolute block 9.
  uint32_t abs = t.start / kBlock + block;
  sst::Block_key &own = key_of(t.partition);
  sst::Block_key &tee = key_of("tee_00");
  auto cipher = [&](uint8_t *buf) {
    return sst::encrypt_area(keys_, tee, own, buf, size, t.keystream, t.start / kBlock, block, crypto);
  };
  if (write) {
    // Enciphers a copy, so the caller's buffer keeps its plain data.
    std::vector<uint8_t> data(t.shm, t.shm + size);
    if (int r = cipher(data.data())) return {r, true};
    return {store_->write(abs, data.data(), size) ? 0 : kWriteFailure, true};
  }
  store_->read(abs, t.shm, size);
  return {cipher(t.shm), true};
}

}  // namespace sst_test
