// What of the frames the device does not hold yet: which takes may go to the
// device with a commit, and which blocks one TA's state waits on.
#include <cstring>

#include "sec_store_frame.h"

namespace {

bool frame_differs(const Sec_cached_block &block, size_t at, size_t size) {
  return std::memcmp(block.data.data() + at, block.stored.data() + at, size) != 0;
}

}  // namespace

int Sec_frame_manager::commit() {
  return cache_.commit([this](int type, int index) { return may_take(type, index); });
}

// A frame is marked taken on the device once its bytes are there, and a
// TA-information frame only once every frame it names is taken there or
// goes with it: a commit never leaves the device naming a frame that
// another TA could take. Bind-data frames are written (or given back)
// before the commit that takes them.
bool Sec_frame_manager::may_take(int type, int index) {
  if (type == kFrameBindData) return true;
  Sec_frame *frame = find(type, index);
  if (!frame || frame->block->dirty) return false;
  if (type != kFrameTaInfo) return true;
  const auto *ta = reinterpret_cast<const Sec_ta_info_frame *>(frame->bytes);
  const auto named_ready = [this](int named_type, uint16_t named) {
    // A reference to a frame taken nowhere waits for nothing (the open
    // clears it); one to a frame taken in memory waits for that frame.
    if (named == kNoFrameIndex || named >= sec_frame_type_info(named_type).frames) return true;
    if (!bit_set(named_type, named) || sec_control_bit(control_.stored, named_type, named)) return true;
    return may_take(named_type, named);
  };
  return named_ready(kFrameName, sec_load_le16(ta->name_index)) &&
         named_ready(kFrameBindInfo, sec_load_le16(ta->bind_slot[0])) &&
         named_ready(kFrameBindInfo, sec_load_le16(ta->bind_slot[1]));
}

// Walks the TA-information frames whose bytes in memory or on the device
// carry the UUID, the frames either copy names, and their allocation bits;
// true when any differs from the device. With retry, the blocks that differ
// are no longer held.
bool Sec_frame_manager::walk_ta_state(const void *uuid, bool retry) {
  bool unsettled = false;
  const auto note = [&](Sec_cached_block &block) {
    unsettled = true;
    if (retry) block.retry();
  };
  const auto bit_differs = [this](int type, int index) {
    return sec_control_bit(control_.data, type, index) != sec_control_bit(control_.stored, type, index);
  };
  // A named frame: its bytes and its bit.
  const auto walk_named = [&](int type, uint32_t index) {
    const Sec_frame_type_info &info = sec_frame_type_info(type);
    if (index >= static_cast<uint32_t>(info.frames)) return;
    if (bit_differs(type, static_cast<int>(index))) note(control_);
    if (type == kFrameBindData) return;
    Sec_cached_block *block =
        cache_.cached(static_cast<uint32_t>(first_block_[type]) + index / static_cast<uint32_t>(info.frames_per_block));
    if (!block || block->not_read) return;
    const size_t at = index % static_cast<uint32_t>(info.frames_per_block) * info.frame_size;
    if (frame_differs(*block, at, info.frame_size)) note(*block);
    if (type != kFrameBindInfo) return;
    for (const auto *bytes : {block->data.data(), block->stored.data()}) {
      const auto *bind = reinterpret_cast<const Sec_bind_info_frame *>(bytes + at);
      if (bind->kind != 0) {
        const uint32_t data = sec_load_le32(bind->data_frame);
        if (data < static_cast<uint32_t>(sec_frame_type_info(kFrameBindData).frames) &&
            bit_differs(kFrameBindData, static_cast<int>(data)))
          note(control_);
      }
    }
  };
  const Sec_frame_type_info &info = sec_frame_type_info(kFrameTaInfo);
  const int blocks = (info.frames + info.frames_per_block - 1) / info.frames_per_block;
  for (int b = 0; b < blocks; ++b) {
    Sec_cached_block *block = cache_.cached(static_cast<uint32_t>(first_block_[kFrameTaInfo] + b));
    if (!block || block->not_read) continue;
    for (int slot = 0; slot < info.frames_per_block; ++slot) {
      const size_t at = static_cast<size_t>(slot) * info.frame_size;
      if (std::memcmp(block->data.data() + at, uuid, 16) != 0 && std::memcmp(block->stored.data() + at, uuid, 16) != 0)
        continue;
      const int index = b * info.frames_per_block + slot;
      const bool differs = frame_differs(*block, at, info.frame_size);
      // Old bytes in a frame free in memory and on the device are nobody's.
      if (!differs && !bit_set(kFrameTaInfo, index) && !sec_control_bit(control_.stored, kFrameTaInfo, index))
        continue;
      if (differs) note(*block);
      if (bit_differs(kFrameTaInfo, index)) note(control_);
      for (const auto *bytes : {block->data.data(), block->stored.data()}) {
        const auto *ta = reinterpret_cast<const Sec_ta_info_frame *>(bytes + at);
        walk_named(kFrameName, sec_load_le16(ta->name_index));
        walk_named(kFrameBindInfo, sec_load_le16(ta->bind_slot[0]));
        walk_named(kFrameBindInfo, sec_load_le16(ta->bind_slot[1]));
      }
    }
  }
  return unsettled;
}
