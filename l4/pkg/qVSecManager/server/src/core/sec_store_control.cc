#include "sec_store_control.h"

#include <algorithm>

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

bool sec_control_bit(const std::array<uint8_t, 256> &control, int type, int index) {
  const uint8_t *word = control.data() + sec_control::bitmap_offset(type) + 4 * (index / 32);
  return sec_load_le32(word) >> (index % 32) & 1;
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
    slot->stored = slot->data;
  }
  return slot.get();
}

namespace {

// The control block as the device holds it with only the frees of the new
// one applied: a bit stays set only where both have it.
bool frees_only(const Sec_cached_block &control, std::array<uint8_t, kSecBlockSize> *out) {
  *out = control.stored;
  bool frees = false;
  for (int t = 0; t < sec_control::kFrameTypes; ++t) {
    uint32_t freed = 0;
    for (size_t w = 0; w < sec_control::kBitmapBytes / 4; ++w) {
      const size_t at = sec_control::bitmap_offset(t) + 4 * w;
      const uint32_t old_bits = sec_load_le32(control.stored.data() + at);
      const uint32_t kept = old_bits & sec_load_le32(control.data.data() + at);
      freed += static_cast<uint32_t>(__builtin_popcount(old_bits & ~kept));
      sec_store_le32(out->data() + at, kept);
    }
    if (freed == 0) continue;
    frees = true;
    const uint32_t count = sec_load_le32(out->data() + sec_control::count_offset(t));
    sec_store_le32(out->data() + sec_control::count_offset(t), count > freed ? count - freed : 0);
  }
  return frees;
}

// The control block as memory holds it without the takes may_take refuses
// (their bits clear, their counts not raised). true when one was refused.
bool without_refused_takes(const Sec_cached_block &control, const Sec_block_cache::Take_check &may_take,
                           std::array<uint8_t, kSecBlockSize> *out) {
  *out = control.data;
  bool refused = false;
  for (int t = 0; t < sec_control::kFrameTypes; ++t) {
    uint32_t withheld = 0;
    for (size_t w = 0; w < sec_control::kBitmapBytes / 4; ++w) {
      const size_t at = sec_control::bitmap_offset(t) + 4 * w;
      const uint32_t taken = sec_load_le32(control.data.data() + at) & ~sec_load_le32(control.stored.data() + at);
      uint32_t bits = sec_load_le32(out->data() + at);
      for (int b = 0; b < 32; ++b) {
        if (!(taken >> b & 1) || may_take(t, static_cast<int>(32 * w) + b)) continue;
        bits &= ~(1u << b);
        ++withheld;
      }
      sec_store_le32(out->data() + at, bits);
    }
    if (withheld == 0) continue;
    refused = true;
    const uint32_t count = sec_load_le32(out->data() + sec_control::count_offset(t));
    sec_store_le32(out->data() + sec_control::count_offset(t), count > withheld ? count - withheld : 0);
  }
  return refused;
}

}  // namespace

// A write that fails may still have landed (the device answers a lost
// answer and a refused write alike): its bytes are one more content the
// device may hold. One answered 0 is what the device holds.
int Sec_block_cache::write(Sec_cached_block &block, const std::array<uint8_t, kSecBlockSize> &bytes) {
  if (block.not_read) {
    SEC_LOG_ERR(kModule, "block %d was never read: not written", block.number);
    return -1;
  }
  const uint64_t sent = ++sent_;
  if (device_.write_cp_blocks(block.number, bytes.data(), kSecBlockSize) != 0) {
    SEC_LOG_ERR(kModule, "write data failed, block %d, size %d", block.number, kSecBlockSize);
    auto &unsettled = block.unsettled;
    unsettled.erase(std::remove_if(unsettled.begin(), unsettled.end(),
                                   [&bytes](const Sec_unsettled_write &w) { return w.bytes == bytes; }),
                    unsettled.end());
    unsettled.push_back({bytes, sent});
    return -1;
  }
  block.stored = bytes;
  block.unsettled.clear();
  answered_ = sent;
  return 0;
}

// The RPMB library sends a write command without a checked answer again,
// unchanged, before it signs any other, and drops it once the device's
// counter has moved past it: once a later write is answered, no earlier one
// can land any more. A block read back then holds what those left; only the
// writes sent after that answer may still land.
void Sec_block_cache::settle() {
  std::lock_guard<std::mutex> guard(mutex_);
  for (auto &entry : blocks_) {
    Sec_cached_block &block = *entry.second;
    const auto final_write = [this](const Sec_unsettled_write &w) { return w.sent < answered_; };
    if (std::none_of(block.unsettled.begin(), block.unsettled.end(), final_write)) continue;
    std::array<uint8_t, kSecBlockSize> now;
    if (device_.read_cp_blocks(block.number, now.data(), kSecBlockSize) != 0) {
      SEC_LOG_ERR(kModule, "block %d cannot be read back: its unanswered writes stay possible", block.number);
      continue;
    }
    block.stored = now;
    block.unsettled.erase(std::remove_if(block.unsettled.begin(), block.unsettled.end(), final_write),
                          block.unsettled.end());
  }
}

int Sec_block_cache::commit(const Take_check &may_take) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Frames are freed before they are cleared and written before they are
  // taken: the control block goes out first with only its frees, then the
  // frames, then the control block whole. A device that fails in between
  // leaves frames free that hold old or new bytes (cleared when taken), never
  // a frame taken that was never written or one cleared but still taken.
  // Blocks held by an earlier operation's failed commit are that
  // operation's: they are not written here, and a frame taken in one of
  // them (or naming a frame not yet written) stays untaken on the device,
  // so one block the device refuses fails only the operations that change
  // it.
  auto control = blocks_.find(static_cast<uint32_t>(kSecControlBlock));
  Sec_cached_block *ctl = control != blocks_.end() && control->second->dirty && !control->second->held
                              ? control->second.get()
                              : nullptr;
  std::array<uint8_t, kSecBlockSize> interim;
  if (ctl && !ctl->not_read && frees_only(*ctl, &interim) && write(*ctl, interim) != 0) return -1;
  for (auto &entry : blocks_) {
    Sec_cached_block &block = *entry.second;
    if (!block.dirty || block.held || block.number == static_cast<uint32_t>(kSecControlBlock)) continue;
    if (write(block, block.data) != 0) return -1;
    block.dirty = false;
  }
  if (ctl) {
    std::array<uint8_t, kSecBlockSize> settled;
    const bool withheld = without_refused_takes(*ctl, may_take, &settled);
    if (settled != ctl->stored && write(*ctl, settled) != 0) return -1;
    // The takes left out wait for their frames, as those frames' blocks do.
    ctl->dirty = withheld;
    ctl->held = withheld;
  }
  return 0;
}

void Sec_block_cache::hold_unwritten() {
  std::lock_guard<std::mutex> guard(mutex_);
  for (auto &entry : blocks_)
    if (entry.second->dirty) entry.second->held = true;
}

void Sec_block_cache::retry_all() {
  std::lock_guard<std::mutex> guard(mutex_);
  for (auto &entry : blocks_) entry.second->retry();
}

bool Sec_block_cache::any_dirty() const {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const auto &entry : blocks_)
    if (entry.second->dirty) return true;
  return false;
}

Sec_cached_block *Sec_block_cache::cached(uint32_t number) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = blocks_.find(number);
  return it == blocks_.end() ? nullptr : it->second.get();
}
