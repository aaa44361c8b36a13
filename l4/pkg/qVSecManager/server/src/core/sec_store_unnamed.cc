// Frames no TA reaches are given back: one rule for what a cut between the
// commits of a change left (at open) and what a failed change took (after
// each operation).
#include <vector>

#include "sec_log.h"
#include "sec_store_frame.h"

namespace {

constexpr char kModule[] = "sec_store_frame";

void mark(std::vector<bool> &named, uint32_t index) {
  if (index < named.size()) named[index] = true;
}

// What a TA-information frame's bytes name of a type; for bind data, the
// bind-information frames it names, whose data frames the caller marks.
void mark_named(const Sec_ta_info_frame &ta, int type, std::vector<bool> &named) {
  if (type == kFrameName) {
    mark(named, sec_load_le16(ta.name_index));
    return;
  }
  for (const auto &slot : ta.bind_slot) mark(named, sec_load_le16(slot));
}

// The bind-data frame a bind-information frame's bytes name.
void mark_data(const uint8_t *bytes, std::vector<bool> &named) {
  const auto *bind = reinterpret_cast<const Sec_bind_info_frame *>(bytes);
  if (bind->kind != 0) mark(named, sec_load_le32(bind->data_frame));
}

}  // namespace

// The frames of a type the device may name: named by a TA-information
// frame taken there, in any content the device may hold of its block (the
// last one it vouched for, and every write since whose answer was not
// checked); for bind data, through a bind-information frame so named and
// taken there. false when a block of the device's copy is not at hand:
// then the caller must treat every frame as named.
bool Sec_frame_manager::named_on_device(int type, std::vector<bool> *named) {
  cache_.settle();
  named->assign(static_cast<size_t>(sec_frame_type_info(type).frames), false);
  const int via = type == kFrameBindData ? kFrameBindInfo : type;
  const Sec_frame_type_info &ta_info = sec_frame_type_info(kFrameTaInfo);
  std::vector<bool> infos(static_cast<size_t>(sec_frame_type_info(kFrameBindInfo).frames), false);
  std::vector<bool> &direct = type == kFrameBindData ? infos : *named;
  for (int i = 0; i < ta_info.frames; ++i) {
    if (!sec_control_bit(control_.stored, kFrameTaInfo, i)) continue;
    Sec_cached_block *block =
        cache_.cached(static_cast<uint32_t>(first_block_[kFrameTaInfo] + i / ta_info.frames_per_block));
    if (!block || block->not_read) return false;
    const size_t at = static_cast<size_t>(i % ta_info.frames_per_block) * ta_info.frame_size;
    block->for_each_device_copy([&](const std::array<uint8_t, kSecBlockSize> &bytes) {
      mark_named(*reinterpret_cast<const Sec_ta_info_frame *>(bytes.data() + at), via, direct);
    });
  }
  if (type != kFrameBindData) return true;
  const Sec_frame_type_info &bind_info = sec_frame_type_info(kFrameBindInfo);
  for (int b = 0; b < bind_info.frames; ++b) {
    if (!infos[static_cast<size_t>(b)] || !sec_control_bit(control_.stored, kFrameBindInfo, b)) continue;
    Sec_cached_block *block =
        cache_.cached(static_cast<uint32_t>(first_block_[kFrameBindInfo] + b / bind_info.frames_per_block));
    if (!block || block->not_read) return false;
    const size_t at = static_cast<size_t>(b % bind_info.frames_per_block) * bind_info.frame_size;
    block->for_each_device_copy(
        [&](const std::array<uint8_t, kSecBlockSize> &bytes) { mark_data(bytes.data() + at, *named); });
  }
  return true;
}

// The frames of a type a TA reaches: named on the device (above) or by a
// TA-information frame in use in memory (for bind data: through a
// bind-information frame in use in memory).
bool Sec_frame_manager::reached(int type, std::vector<bool> *named) {
  if (!named_on_device(type, named)) return false;
  const int via = type == kFrameBindData ? kFrameBindInfo : type;
  std::vector<bool> infos(static_cast<size_t>(sec_frame_type_info(kFrameBindInfo).frames), false);
  std::lock_guard<std::mutex> lists(lists_mutex_);
  for (const auto &f : in_use_[kFrameTaInfo])
    mark_named(*reinterpret_cast<const Sec_ta_info_frame *>(f->bytes), via, type == kFrameBindData ? infos : *named);
  if (type == kFrameBindData)
    for (const auto &f : in_use_[kFrameBindInfo]) mark_data(f->bytes, *named);
  return true;
}

// A frame is given back only once no TA names it, neither in memory nor in
// any content the device may hold, so its free never reaches the device
// before the change that stopped naming it is settled there.
// Name entries are shared by name: one stays while any TA names it.
void Sec_frame_manager::give_back_unnamed() {
  bool released = false;
  for (int type : {kFrameName, kFrameBindInfo}) {
    std::vector<bool> named;
    if (!reached(type, &named)) return;
    std::vector<Sec_frame *> unnamed;
    {
      std::lock_guard<std::mutex> lists(lists_mutex_);
      for (const auto &f : in_use_[type])
        if (!named[static_cast<size_t>(f->index)]) unnamed.push_back(f.get());
    }
    for (Sec_frame *frame : unnamed) {
      if (!stage_removal(frame)) continue;
      SEC_LOG_ERR(kModule, "frame %d of type %d is named by no TA: released", frame->index, type);
      released = true;
    }
  }
  if (released) drop_staged();
  std::vector<bool> named;
  if (!reached(kFrameBindData, &named)) return;
  std::lock_guard<std::mutex> guard(type_mutex_[kFrameBindData]);
  for (int d = 0; d < sec_frame_type_info(kFrameBindData).frames; ++d) {
    if (named[static_cast<size_t>(d)] || !bit_set(kFrameBindData, d)) continue;
    SEC_LOG_ERR(kModule, "bind data %d is named by no bind information: released", d);
    clear_bit(kFrameBindData, d);
  }
}
