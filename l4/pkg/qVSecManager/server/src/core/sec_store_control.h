// The block cache of the record store and the layout of its control block.
#ifndef QV_SEC_STORE_CONTROL_H
#define QV_SEC_STORE_CONTROL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "sec_store_device.h"
#include "sec_store_partition.h"

// Control block (block 188): magic, then per frame type t an in-use count
// and a 192-bit allocation bitmap.
namespace sec_control {
constexpr uint32_t kMagic = 0x52C9486D;
constexpr int kFrameTypes = 4;
constexpr size_t kMagicOffset = 0;
constexpr size_t kTypeRecordSize = 28;
constexpr size_t kBitmapBytes = 24;
constexpr size_t kMaxFrames = kBitmapBytes * 8;
constexpr size_t count_offset(int type) { return 4 + kTypeRecordSize * type; }
constexpr size_t bitmap_offset(int type) { return 8 + kTypeRecordSize * type; }
static_assert(count_offset(1) == 32 && bitmap_offset(1) == 36, "type 1 record");
static_assert(bitmap_offset(3) + kBitmapBytes == 116, "records end at byte 116");
}  // namespace sec_control

uint32_t sec_load_le32(const uint8_t *p);
void sec_store_le32(uint8_t *p, uint32_t v);
// The allocation bit of a frame in a control block's bytes.
bool sec_control_bit(const std::array<uint8_t, 256> &control, int type, int index);

// A write of a block whose answer was not checked: it may have landed.
struct Sec_unsettled_write {
  std::array<uint8_t, kSecBlockSize> bytes;
  uint64_t sent;  // the cache's count of writes sent, this one included
};

struct Sec_cached_block {
  uint32_t number = 0;
  std::array<uint8_t, kSecBlockSize> data{};
  std::array<uint8_t, kSecBlockSize> stored{};  // as the device last vouched for it
  // Writes sent since, without a checked answer. Until the block is settled
  // (an answered write of it, or a read back once none of them can land any
  // more) the device holds stored or one of these.
  std::vector<Sec_unsettled_write> unsettled;
  bool dirty = false;
  // A commit could not write it: it waits for an operation that changes it
  // again (or asks for it), and no other operation's commit writes it.
  bool held = false;
  bool not_read = true;  // cleared once a read of the block succeeded

  // Changed by the operation now running: its commit writes the block.
  void mark() {
    dirty = true;
    held = false;
  }
  // Asked for again by the operation now running.
  void retry() {
    if (dirty) held = false;
  }
  // Calls f with every content the device may hold.
  template <typename F>
  void for_each_device_copy(F &&f) const {
    f(stored);
    for (const auto &write : unsettled) f(write.bytes);
  }
};

class Sec_block_cache {
 public:
  explicit Sec_block_cache(Sec_store_device &device) : device_(device) {}

  // The cached block, read from the device while it has not been read yet;
  // nullptr when the read fails (the entry stays, still unread).
  Sec_cached_block *get_for_read(uint32_t number);
  // Whether a frame taken in memory (its bit set, clear on the device) may
  // be marked taken on the device now.
  using Take_check = std::function<bool(int type, int index)>;

  // Writes every dirty block not held: the control block's frees first,
  // then the frames, then the control block without the takes may_take
  // refuses (those stay dirty and held). A block never read is not written
  // (its bytes would overwrite what the device holds): the commit fails
  // instead. A failed block stays dirty, written by the next commit unless
  // its operation holds it (hold_unwritten). 0 or -1.
  int commit(const Take_check &may_take);
  // Every dirty block becomes held: what an operation changed but did not
  // commit waits for it.
  void hold_unwritten();
  // Every dirty block is no longer held (the store's open writes them all).
  void retry_all();
  // Reads back each block with unsettled writes that can no longer land
  // (see settle in the source); a block that cannot be read stays as it is.
  void settle();
  bool any_dirty() const;
  // The cached block, nullptr while nobody asked for it.
  Sec_cached_block *cached(uint32_t number);
  Sec_store_device &device() { return device_; }

 private:
  int write(Sec_cached_block &block, const std::array<uint8_t, kSecBlockSize> &bytes);

  Sec_store_device &device_;
  mutable std::mutex mutex_;
  std::map<uint32_t, std::unique_ptr<Sec_cached_block>> blocks_;
  uint64_t sent_ = 0;      // writes sent
  uint64_t answered_ = 0;  // the count of the last write answered 0
};

#endif
