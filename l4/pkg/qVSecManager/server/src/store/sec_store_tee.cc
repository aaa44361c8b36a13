#include "sec_store_tee.h"

#include <vector>

#include "sec_log.h"
#include "sec_rpmb_util.h"

namespace {

constexpr char kModule[] = "sec_store_tee";

bool all_zero(const Sec_cached_block &block) {
  for (uint8_t byte : block.data)
    if (byte) return false;
  return true;
}

}  // namespace

Sec_store_tee::Sec_store_tee(Sec_store_device &device) : device_(device), cache_(device) {}

Sec_store_tee &Sec_store_tee::instance() {
  static Sec_rpmb_util_device device;
  static Sec_store_tee store(device);
  return store;
}

bool Sec_store_tee::ready() const {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!ready_) SEC_LOG_ERR(kModule, "Secure store is not ready!");
  return ready_;
}

int Sec_store_tee::open() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (ready_) return 0;
  if (open_sst() != 0 || add_virtual_parts() != 0 || load_binding_info() != 0) return -1;
  ready_ = true;
  return 0;
}

int Sec_store_tee::open_sst() {
  if (probed_) return 0;
  const int bytes = device_.bytes_of_block();
  if (bytes == kRpmbDeviceBusy) return -1;
  if (bytes < 0) {
    SEC_LOG_ERR(kModule, "fail to open RPMB device");
    return -1;
  }
  probed_ = true;
  if (bytes != kSecBlockSize) {
    SEC_LOG_ERR(kModule, "block size mismatched: 0x%x != 0x%x", bytes, kSecBlockSize);
    return -1;
  }
  return 0;
}

int Sec_store_tee::add_virtual_parts() {
  const int count = device_.block_count();
  if (count < 1) {
    SEC_LOG_ERR(kModule, "fail to get block count.");
    return -1;
  }
  parts_.add_virtual_parts();
  SEC_LOG_INFO(2, "part_total:%x", kSecRequiredBlocks);
  SEC_LOG_INFO(2, "block_count:%x", count);
  if (count < kSecRequiredBlocks) {
    SEC_LOG_ERR(kModule, "%s blocks (0x%x) < requires (0x%x)", "l1_secmgr_bind", count,
                kSecRequiredBlocks);
    return -1;
  }
  return 0;
}

int Sec_store_tee::load_binding_info() {
  Sec_cached_block *control = cache_.get_for_read(kSecControlBlock);
  if (!control) {
    SEC_LOG_ERR(kModule, "control frame is un-reachable!");
    return -1;
  }
  bool recreated = false;
  const uint32_t magic = sec_load_le32(control->data.data());
  if (magic != sec_control::kMagic) {
    SEC_LOG_INFO(3, "invalid control block magic 0x%x != 0x%x", magic, sec_control::kMagic);
    // Only a fresh device (all zeros) gets a new control block; any other
    // content may be a damaged store, which must not be wiped.
    if (!all_zero(*control)) {
      SEC_LOG_ERR(kModule, "control block is damaged, store left untouched");
      return -1;
    }
    SEC_LOG_INFO(3, "re-create control block");
    sec_store_le32(control->data.data(), sec_control::kMagic);
    control->mark();
    recreated = true;
  }
  if (!frames_) frames_ = std::make_unique<Sec_frame_manager>(cache_, parts_, *control);
  if (!frames_->load()) {
    SEC_LOG_ERR(kModule, "fail to load frames");
    frames_.reset();
    return -1;
  }
  // What the load changed (a control block re-created, references and
  // frames it cleared) and anything an earlier open left is written now.
  // The control block must be on the device before the store is ready; a
  // clean-up the device refuses stays in memory (the frames it frees are
  // not handed out while the device's copy names them) and is written by a
  // later commit that changes its block.
  cache_.retry_all();
  if ((recreated || cache_.any_dirty()) && frames_->commit() != 0) {
    if (sec_load_le32(control->stored.data()) != sec_control::kMagic) {
      frames_.reset();
      return -1;
    }
    SEC_LOG_ERR(kModule, "the clean-up of the load is kept for a later commit");
    cache_.hold_unwritten();
  }
  return 0;
}

int Sec_store_tee::reset_blocks(int first, int count) {
  constexpr int kBlocksPerWrite = 32;
  std::vector<uint8_t> zeros(kBlocksPerWrite * kSecBlockSize, 0);
  while (count > kBlocksPerWrite) {
    if (device_.write_cp_blocks(first, zeros.data(), zeros.size()) != 0) {
      SEC_LOG_ERR(kModule, "write blocks %d (%d) failed", first, kBlocksPerWrite);
      return -1;
    }
    first += kBlocksPerWrite;
    count -= kBlocksPerWrite;
  }
  if (count > 0 && device_.write_cp_blocks(first, zeros.data(), count * kSecBlockSize) != 0) {
    SEC_LOG_ERR(kModule, "write remained blocks %d (%d) failed", first, count);
    return -1;
  }
  return 0;
}
