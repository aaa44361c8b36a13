#include "sec_store_control.h"

#include "sec_log.h"

namespace {
constexpr char kModule[] = "sec_store_control";
}

uint32_t sec_load_le32(const uint8_t *p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void sec_store_le32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

Sec_cached_block *Sec_block_cache::get_for_read(uint32_t number) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto &slot = blocks_[number];
  if (!slot) {
    slot = std::make_unique<Sec_cached_block>();
    slot->number = number;
  }
  if (slot->not_read) {
    if (device_.read_cp_blocks(number, slot->data.data(), kSecBlockSize) != 0) {
      SEC_LOG_ERR(kModule, "read data failed, block %d, size %d", number, kSecBlockSize);
      return nullptr;
    }
    slot->not_read = false;
  }
  return slot.get();
}

int Sec_block_cache::commit() {
  std::lock_guard<std::mutex> guard(mutex_);
  int rc = 0;
  for (auto &entry : blocks_) {
    Sec_cached_block &block = *entry.second;
    if (!block.dirty) continue;
    if (block.not_read ||
        device_.write_cp_blocks(block.number, block.data.data(), kSecBlockSize) != 0) {
      SEC_LOG_ERR(kModule, "write data failed, block %d, size %d", block.number, kSecBlockSize);
      rc = -1;
      break;
    }
    block.dirty = false;
  }
  return rc;
}

bool Sec_block_cache::any_dirty() const {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const auto &entry : blocks_)
    if (entry.second->dirty) return true;
  return false;
}
