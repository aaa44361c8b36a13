#include "sec_store_frame.h"

#include <cstring>
#include <vector>

#include "sec_log.h"

namespace {

constexpr char kModule[] = "sec_store_frame";

constexpr Sec_frame_type_info kTypes[sec_control::kFrameTypes] = {
    {kPartCtrlName, 128, 192, 2, 0},
    {kPartCtrlTainfo, 64, 100, 4, 0},
    {kPartCtrlBindInfo, 64, 100, 4, 0},
    {kPartCtrlBindData, 0, 100, 0, 4},
};

bool all_zero(const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

uint8_t *bitmap(Sec_cached_block &control, int type) {
  return control.data.data() + sec_control::bitmap_offset(type);
}

}  // namespace

const Sec_frame_type_info &sec_frame_type_info(int type) { return kTypes[type]; }

Sec_frame_manager::Sec_frame_manager(Sec_block_cache &cache, const Sec_virtual_parts &parts,
                                     Sec_cached_block &control)
    : cache_(cache), control_(control), failed_data_(kTypes[kFrameBindData].frames, false) {
  for (int t = 0; t < sec_control::kFrameTypes; ++t) first_block_[t] = parts.first_block(kTypes[t].part);
}

uint32_t Sec_frame_manager::count(int type) const {
  std::lock_guard<std::mutex> guard(type_mutex_[type]);
  return sec_load_le32(control_.data.data() + sec_control::count_offset(type));
}

bool Sec_frame_manager::bit_set(int type, int index) const { return sec_control_bit(control_.data, type, index); }

std::unique_ptr<Sec_frame> Sec_frame_manager::make_frame(int type, int index) {
  const Sec_frame_type_info &info = kTypes[type];
  const uint32_t number = static_cast<uint32_t>(first_block_[type] + index / info.frames_per_block);
  Sec_cached_block *block = cache_.get_for_read(number);
  if (!block) {
    SEC_LOG_ERR(kModule, "block data is not valid");
    return nullptr;
  }
  const int slot = index % info.frames_per_block;
  return std::unique_ptr<Sec_frame>(new Sec_frame{
      index, block, block->data.data() + slot * info.frame_size, slot, info.frame_size, type});
}

bool Sec_frame_manager::load() {
  for (int t = kFrameName; t <= kFrameBindInfo; ++t) {
    const int frames = kTypes[t].frames;
    for (int b = 0; b < static_cast<int>(sec_control::kMaxFrames); ++b) {
      if (!bit_set(t, b)) continue;
      if (b >= frames) {  // a bit past the type's frames names no frame
        SEC_LOG_ERR(kModule, "invalid frame %d of type %d", b, t);
        continue;
      }
      auto frame = make_frame(t, b);
      if (!frame) {
        std::lock_guard<std::mutex> lists(lists_mutex_);
        staged_.clear();
        return false;
      }
      // Every frame in use holds its kind or a none-index, never only zeros:
      // a zero frame is one whose removal reached the frames but not the
      // control block. It is free again.
      if (all_zero(frame->bytes, frame->size)) {
        SEC_LOG_ERR(kModule, "frame %d of type %d is empty: released", b, t);
        clear_bit(t, b);
        continue;
      }
      std::lock_guard<std::mutex> lists(lists_mutex_);
      staged_.push_back(std::move(frame));
    }
  }
  keep_staged(false);
  clear_dangling_references();
  // A cut between the commits of a change can leave a frame no TA reaches:
  // a name entry or bind-information frame taken before the TA names it or
  // still taken after it no longer does, a bind-data frame taken for a
  // rewrite before the switch or left before its free.
  give_back_unnamed();
  return true;
}

// A TA-information frame reaches the device before the control block that
// marks the frames it names in use: after a power cut in between it names a
// name entry or a bind-information frame that is free, which another TA
// could take. Such a reference is cleared (and written with the next
// commit), so no two TAs share a frame and every record still deletes. A
// bind-information frame's reference to a free bind-data frame is cleared
// alike: the frame it named holds nobody's data, and another TA may take it.
void Sec_frame_manager::clear_dangling_references() {
  for (const auto &f : in_use_[kFrameBindInfo]) {
    auto *bind = reinterpret_cast<Sec_bind_info_frame *>(f->bytes);
    const uint32_t data = sec_load_le32(bind->data_frame);
    if (bind->kind == 0 || data >= static_cast<uint32_t>(kBindDataFrames) ||
        bit_set(kFrameBindData, static_cast<int>(data)))
      continue;
    SEC_LOG_ERR(kModule, "bind information frame %d named a free bind data frame: cleared", f->index);
    sec_store_le32(bind->data_frame, kNoDataFrame);
    f->block->mark();
  }
  for (const auto &f : in_use_[kFrameTaInfo]) {
    auto *ta = reinterpret_cast<Sec_ta_info_frame *>(f->bytes);
    bool cleared = false;
    const uint16_t name = sec_load_le16(ta->name_index);
    if (name != kNoFrameIndex && name < kNameFrames && !find(kFrameName, name)) {
      sec_store_le16(ta->name_index, kNoFrameIndex);
      cleared = true;
    }
    for (auto &slot : ta->bind_slot) {
      const uint16_t bind = sec_load_le16(slot);
      if (bind != kNoFrameIndex && bind < kBindInfoFrames && !find(kFrameBindInfo, bind)) {
        sec_store_le16(slot, kNoFrameIndex);
        cleared = true;
      }
    }
    if (!cleared) continue;
    SEC_LOG_ERR(kModule, "TA information frame %d named frames not in use: cleared", f->index);
    f->block->mark();
  }
}

// Frames free in memory that are still another's on the device: named by
// a TA-information or bind-information frame as the device may hold it (a
// reference the open cleared, a change not yet written, or a write whose
// answer was lost). Every frame when the device's copy is not at hand.
std::vector<bool> Sec_frame_manager::not_to_hand_out(int type) {
  std::vector<bool> barred;
  if (type == kFrameTaInfo) return std::vector<bool>(kTypes[type].frames, false);  // nothing names them
  if (!named_on_device(type, &barred)) barred.assign(kTypes[type].frames, true);
  return barred;
}

int Sec_frame_manager::take_free_bit(int type, const std::vector<bool> &barred) {
  const int frames = kTypes[type].frames;
  const int scan = (frames + 31) / 32 * 32;
  uint8_t *map = bitmap(control_, type);
  for (int b = 0; b < scan; ++b) {
    // A frame freed in memory whose free the device has not taken yet is
    // still the old owner's there: it is handed out once a commit has
    // written the free.
    if (bit_set(type, b) || sec_control_bit(control_.stored, type, b)) continue;
    if (b < frames && barred[static_cast<size_t>(b)]) continue;
    if (b >= frames) break;
    uint8_t *word = map + 4 * (b / 32);
    sec_store_le32(word, sec_load_le32(word) | 1u << (b % 32));
    uint8_t *count = control_.data.data() + sec_control::count_offset(type);
    sec_store_le32(count, sec_load_le32(count) + 1);
    control_.mark();
    return b;
  }
  return -1;
}

void Sec_frame_manager::clear_bit(int type, int index) {
  uint8_t *word = bitmap(control_, type) + 4 * (index / 32);
  sec_store_le32(word, sec_load_le32(word) & ~(1u << (index % 32)));
  uint8_t *count = control_.data.data() + sec_control::count_offset(type);
  const uint32_t n = sec_load_le32(count);
  sec_store_le32(count, n ? n - 1 : 0);
  control_.mark();
}

Sec_frame *Sec_frame_manager::allocate(int type) {
  if (type < kFrameName || type > kFrameBindInfo) return nullptr;
  const std::vector<bool> barred = not_to_hand_out(type);
  int index;
  {
    std::lock_guard<std::mutex> guard(type_mutex_[type]);
    index = take_free_bit(type, barred);
  }
  if (index < 0) {
    SEC_LOG_ERR(kModule, "no more type %d frame is avaliable", type);
    return nullptr;
  }
  auto frame = make_frame(type, index);
  if (!frame) {
    std::lock_guard<std::mutex> guard(type_mutex_[type]);
    clear_bit(type, index);
    return nullptr;
  }
  std::memset(frame->bytes, 0, frame->size);
  frame->block->mark();
  Sec_frame *raw = frame.get();
  std::lock_guard<std::mutex> lists(lists_mutex_);
  staged_.push_back(std::move(frame));
  return raw;
}

bool Sec_frame_manager::referred_by_ta_info(int type, int index) const {
  for (const auto &f : in_use_[kFrameTaInfo]) {
    const auto *ta = reinterpret_cast<const Sec_ta_info_frame *>(f->bytes);
    if (type == kFrameName && sec_load_le16(ta->name_index) == index) return true;
    if (type == kFrameBindInfo &&
        (sec_load_le16(ta->bind_slot[0]) == index || sec_load_le16(ta->bind_slot[1]) == index))
      return true;
  }
  return false;
}

bool Sec_frame_manager::stage_removal(Sec_frame *frame) {
  std::lock_guard<std::mutex> lists(lists_mutex_);
  if (!frame || frame->type < kFrameName || frame->type > kFrameBindInfo) return false;
  if (referred_by_ta_info(frame->type, frame->index)) return false;
  auto &list = in_use_[frame->type];
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->get() != frame) continue;
    staged_.splice(staged_.end(), list, it);
    return true;
  }
  return false;
}

void Sec_frame_manager::keep_staged(bool mark) {
  std::lock_guard<std::mutex> lists(lists_mutex_);
  while (!staged_.empty()) {
    auto &frame = staged_.front();
    if (mark) frame->block->mark();
    const int type = frame->type;
    in_use_[type].splice(in_use_[type].end(), staged_, staged_.begin());
  }
}

void Sec_frame_manager::drop_staged() {
  std::lock_guard<std::mutex> lists(lists_mutex_);
  for (auto &frame : staged_) {
    std::memset(frame->bytes, 0, frame->size);
    frame->block->mark();
    std::lock_guard<std::mutex> guard(type_mutex_[frame->type]);
    clear_bit(frame->type, frame->index);
  }
  staged_.clear();
}

int Sec_frame_manager::take_data_frame(std::vector<bool> *tried) {
  std::vector<bool> first = not_to_hand_out(kFrameBindData), later;
  {
    std::lock_guard<std::mutex> lists(lists_mutex_);
    later = failed_data_;
  }
  for (size_t i = 0; i < later.size(); ++i) {
    first[i] = first[i] || (*tried)[i];
    later[i] = later[i] || first[i];
  }
  std::lock_guard<std::mutex> guard(type_mutex_[kFrameBindData]);
  int index = take_free_bit(kFrameBindData, later);
  if (index < 0) index = take_free_bit(kFrameBindData, first);
  if (index >= 0) (*tried)[static_cast<size_t>(index)] = true;
  return index;
}

void Sec_frame_manager::data_write_failed(int index) {
  if (index < 0 || index >= kTypes[kFrameBindData].frames) return;
  {
    std::lock_guard<std::mutex> lists(lists_mutex_);
    failed_data_[static_cast<size_t>(index)] = true;
  }
  std::lock_guard<std::mutex> guard(type_mutex_[kFrameBindData]);
  if (bit_set(kFrameBindData, index)) clear_bit(kFrameBindData, index);
}

Sec_frame *Sec_frame_manager::find(int type, int index) {
  std::lock_guard<std::mutex> lists(lists_mutex_);
  for (auto &frame : in_use_[type])
    if (frame->index == index) return frame.get();
  return nullptr;
}

std::unique_ptr<Secure_store_blocks_ref> Sec_frame_manager::find_data_entry(int type,
                                                                           uint32_t block,
                                                                           uint32_t count,
                                                                           bool allocate) {
  if (type != kFrameBindData) {
    SEC_LOG_ERR(kModule, "data entry type is not supported: %d", type);
    return nullptr;
  }
  const Sec_frame_type_info &info = kTypes[type];
  if (allocate) {
    std::vector<bool> tried(static_cast<size_t>(info.frames), false);
    const int index = take_data_frame(&tried);
    if (index < 0) {
      SEC_LOG_ERR(kModule, "no more data entry, type: %d", type);
      return nullptr;
    }
    block = static_cast<uint32_t>(first_block_[type] + index * info.blocks_per_frame);
    count = static_cast<uint32_t>(info.blocks_per_frame);
  }
  return std::make_unique<Secure_store_blocks_ref>(cache_.device(), block, count);
}

int Sec_frame_manager::data_frame_of(const Secure_store_blocks_ref &range) const {
  const Sec_frame_type_info &info = kTypes[kFrameBindData];
  const int64_t offset = int64_t{range.first()} - first_block_[kFrameBindData];
  if (offset < 0 || offset % info.blocks_per_frame != 0 || offset / info.blocks_per_frame >= info.frames) return -1;
  return static_cast<int>(offset / info.blocks_per_frame);
}

int Sec_frame_manager::zero_released_data(Secure_store_blocks_ref &range) {
  const int index = data_frame_of(range);
  if (index < 0) {
    SEC_LOG_ERR(kModule, "range at block %u is no bind data frame", range.first());
    return -1;
  }
  // A bind-data frame that bind information named is freed only by the
  // give-back, once none names it: one free in memory and on the device is
  // named by none.
  {
    std::lock_guard<std::mutex> guard(type_mutex_[kFrameBindData]);
    if (bit_set(kFrameBindData, index) || sec_control_bit(control_.stored, kFrameBindData, index)) {
      SEC_LOG_ERR(kModule, "bind data %d is still taken: not zeroed", index);
      return -1;
    }
  }
  range.fill_zero();
  return 0;
}
