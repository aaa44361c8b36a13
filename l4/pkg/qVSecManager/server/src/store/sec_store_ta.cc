#include "sec_store_ta.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "sec_frame_layout.h"
#include "sec_log.h"

namespace {

constexpr char kModule[] = "sec_store_ta";
constexpr uint8_t kNameKindTa = 1;
constexpr uint8_t kBindInfoKind = 2;

Sec_ta_info_frame *ta_bytes(Sec_frame *frame) {
  return reinterpret_cast<Sec_ta_info_frame *>(frame->bytes);
}
Sec_name_entry_frame *name_bytes(Sec_frame *frame) {
  return reinterpret_cast<Sec_name_entry_frame *>(frame->bytes);
}
Sec_bind_info_frame *bind_bytes(Sec_frame *frame) {
  return reinterpret_cast<Sec_bind_info_frame *>(frame->bytes);
}

// The decoded bind information; valid only when its numbers from the
// device lie within the frames they name.
struct Bind_record {
  int32_t data_frame;
  uint16_t block_count;
  uint32_t data_len;
  bool valid() const {
    return data_frame >= 0 && data_frame < kBindDataFrames && block_count >= 1 &&
           block_count <= kBindDataFrameBlocks && data_len >= 1 && data_len <= kBindDataFrameBytes;
  }
};

Bind_record decode_bind(Sec_frame *frame) {
  const Sec_bind_info_frame *b = bind_bytes(frame);
  return {static_cast<int32_t>(sec_load_le32(b->data_frame)), sec_load_le16(b->block_count),
          sec_load_le32(b->data_len)};
}

// The bind-information frame a slot names, nullptr for none or an index
// outside the bind-information frames.
Sec_frame *bind_info_of(Sec_frame_manager &frames, uint16_t index) {
  if (index >= kBindInfoFrames) return nullptr;
  return frames.find(kFrameBindInfo, index);
}

// The bind information a slot's index names, decoded and checked:
// kSecTaOk or kSecTaBindInvalid.
int named_bind(Sec_frame_manager &frames, uint16_t index, Sec_frame **frame, Bind_record *bind) {
  *frame = bind_info_of(frames, index);
  if (!*frame) {
    SEC_LOG_ERR(kModule, "bind info does not exist.");
    return kSecTaBindInvalid;
  }
  *bind = decode_bind(*frame);
  if (!bind->valid()) {
    SEC_LOG_ERR(kModule, "bind info block record is invalid.");
    return kSecTaBindInvalid;
  }
  return kSecTaOk;
}

// Whatever an operation changed and did not commit waits for a later
// operation on its TA (or one that changes the same blocks): no other
// operation's commit writes it. What it took and does not end up naming is
// given back, so a TA that keeps failing holds at most what one of its
// operations needs.
class Hold_on_return {
 public:
  explicit Hold_on_return(Sec_frame_manager &frames) : frames_(frames) {}
  ~Hold_on_return() {
    frames_.give_back_unnamed();
    frames_.hold_unwritten();
  }
  Hold_on_return(const Hold_on_return &) = delete;
  Hold_on_return &operator=(const Hold_on_return &) = delete;

 private:
  Sec_frame_manager &frames_;
};

std::unique_ptr<Secure_store_blocks_ref> open_range(Sec_frame_manager &frames,
                                                    const Bind_record &bind) {
  const uint32_t first = static_cast<uint32_t>(frames.first_block(kFrameBindData)) +
                         kBindDataFrameBlocks * static_cast<uint32_t>(bind.data_frame);
  return frames.find_data_entry(kFrameBindData, first, bind.block_count, false);
}

// Writes a whole bind-data frame's bytes to a free frame, which stays taken
// in memory: a frame whose write fails is given back and the next free one
// is tried, so neither a worn frame nor a lost write refuses the data while
// a free frame is left. kSecTaOk with *taken; kSecTaBindDataFull when no
// frame is free, kSecTaBindWrite when every free frame failed.
int write_to_free_frame(Sec_frame_manager &frames, const std::vector<uint8_t> &bytes, int *taken) {
  std::vector<bool> tried(kBindDataFrames, false);
  int rc = kSecTaBindDataFull;
  for (;;) {
    const int index = frames.take_data_frame(&tried);
    if (index < 0) {
      SEC_LOG_ERR(kModule, "bind data is full: no frame to write the data to.");
      return rc;
    }
    const uint32_t first = static_cast<uint32_t>(frames.first_block(kFrameBindData)) +
                           kBindDataFrameBlocks * static_cast<uint32_t>(index);
    auto range = frames.find_data_entry(kFrameBindData, first, kBindDataFrameBlocks, false);
    std::memcpy(range->data(), bytes.data(), kBindDataFrameBytes);
    range->mark_overwritten();
    if (range->commit() == 0) {
      *taken = index;
      return kSecTaOk;
    }
    range->discard();
    frames.data_write_failed(index);
    rc = kSecTaBindWrite;
  }
}

// Best effort: the bytes of a bind-data frame given back are zeroed once
// nothing names it and its free is on the device; otherwise they stay
// until the frame is taken again (it is written whole then).
void zero_released(Sec_frame_manager &fm, Secure_store_blocks_ref &range) {
  if (fm.zero_released_data(range) != 0 || range.commit() != 0) {
    range.discard();
    SEC_LOG_ERR(kModule, "a freed bind data frame keeps its bytes until it is taken again");
  }
}

}  // namespace

Sec_store_ta &Sec_store_ta::instance() {
  static Sec_store_ta ta(Sec_store_tee::instance());
  return ta;
}

Sec_frame_manager *Sec_store_ta::frames() {
  Sec_frame_manager *frames = store_.frames();
  if (!frames) SEC_LOG_ERR(kModule, "load frame manager context failed.");
  return frames;
}

Sec_frame *Sec_store_ta::find_ta_info(Sec_frame_manager &frames, const TEE_UUID &uuid) {
  for (const auto &frame : frames.in_use(kFrameTaInfo))
    if (std::memcmp(frame->bytes, &uuid, sizeof uuid) == 0) return frame.get();
  return nullptr;
}

// The index of the name entry with this text (any kind), or of a new one of
// the kind when create is set; -1 when neither.
int Sec_store_ta::find_name_entry_idx(Sec_frame_manager &frames, const char *name, size_t len,
                                      uint8_t kind, bool create) {
  for (const auto &frame : frames.in_use(kFrameName)) {
    const Sec_name_entry_frame *entry = name_bytes(frame.get());
    if (strnlen(entry->name, sizeof entry->name) == len && std::memcmp(entry->name, name, len) == 0)
      return frame->index;
  }
  if (!create) return -1;
  Sec_frame *frame = frames.allocate(kFrameName);
  if (!frame) return -1;
  Sec_name_entry_frame *entry = name_bytes(frame);
  entry->kind = kind;
  sec_store_le16(entry->own_index, static_cast<uint16_t>(frame->index));
  std::memcpy(entry->name, name, len);
  return frame->index;
}

// The TA's last commit of an operation: with the blocks an earlier failed
// commit left for the TA, so that success means the device holds all of
// its state.
int Sec_store_ta::finish(Sec_frame_manager &frames, const TEE_UUID &uuid) {
  frames.retry(&uuid);
  frames.give_back_unnamed();
  if (frames.commit() != 0 || frames.unsettled(&uuid)) {
    SEC_LOG_ERR(kModule, "commit failed, the change is kept for the next commit");
    return kSecTaCommitFailed;
  }
  return kSecTaOk;
}

int Sec_store_ta::get_ta_info(const TEE_UUID &uuid, Sec_ta_record *record) {
  if (!record) return kSecTaBadArgument;
  Sec_frame_manager *fm = frames();
  if (!fm) return kSecTaNotLoaded;
  Sec_frame *ta = find_ta_info(*fm, uuid);
  if (!ta) return kSecTaNoTaInfo;
  const Sec_ta_info_frame *f = ta_bytes(ta);
  std::memcpy(record->uuid, f->uuid, sizeof record->uuid);
  record->counter = static_cast<int32_t>(sec_load_le32(f->counter));
  record->state = f->state;
  for (int i = 0; i < 6; ++i) record->words[i] = sec_load_le32(f->words[i]);
  std::memset(record->name, 0, sizeof record->name);
  const uint16_t name_index = sec_load_le16(f->name_index);
  Sec_frame *name = name_index < kNameFrames ? fm->find(kFrameName, name_index) : nullptr;
  if (name) {
    const Sec_name_entry_frame *entry = name_bytes(name);
    const size_t len = strnlen(entry->name, sizeof entry->name);
    if (entry->kind == kNameKindTa && len >= 1 && len <= kSecTaNameSize - 1)
      std::memcpy(record->name, entry->name, len);
  }
  return kSecTaOk;
}

int Sec_store_ta::update_ta_info(const TEE_UUID &uuid, const Sec_ta_record *record, bool create) {
  if (!record) return kSecTaBadArgument;
  const size_t name_len = strnlen(record->name, kSecTaNameSize);
  if (name_len >= kSecTaNameSize) {
    SEC_LOG_ERR(kModule, "name is too long");
    return kSecTaBadArgument;
  }
  Sec_frame_manager *fm = frames();
  if (!fm) return kSecTaNotLoaded;
  Hold_on_return hold(*fm);
  Sec_frame *ta = find_ta_info(*fm, uuid);
  if (create) {
    if (ta) return kSecTaExists;
    ta = fm->allocate(kFrameTaInfo);
    if (!ta) return kSecTaInfoFull;
    Sec_ta_info_frame *f = ta_bytes(ta);
    std::memcpy(f->uuid, &uuid, sizeof uuid);
    sec_store_le16(f->name_index, kNoFrameIndex);
    sec_store_le16(f->bind_slot[0], kNoFrameIndex);
    sec_store_le16(f->bind_slot[1], kNoFrameIndex);
  } else if (!ta) {
    return kSecTaNoTaInfo;
  }

  uint16_t new_index = kNoFrameIndex;
  if (name_len > 0) {
    int index = find_name_entry_idx(*fm, record->name, name_len, kNameKindTa, false);
    if (index < 0) index = find_name_entry_idx(*fm, record->name, name_len, kNameKindTa, true);
    if (index < 0) {
      fm->drop_staged();
      return kSecTaNoNameEntry;
    }
    new_index = static_cast<uint16_t>(index);
  }

  Sec_ta_info_frame *f = ta_bytes(ta);
  const uint16_t old_index = sec_load_le16(f->name_index);
  const bool renamed = !create && old_index != new_index && old_index != kNoFrameIndex;
  // A rename goes to the device in three commits: the new name entry is
  // written and taken, then the TA points to it, then the old one, named by
  // nobody on the device or in memory, is given back. A power cut leaves
  // the TA with its old name or its new one (and at worst a name entry
  // nobody names, which the next open releases). A step the device refuses
  // ends the rename there, so that no later commit carries the remaining
  // steps at once: the new entry not taken, the record keeps its old name
  // (the rest of it is kept for the next commit) and the new entry is given
  // back; the TA not yet pointing to the new name on the device, the old
  // entry stays taken.
  bool committed = true;
  if (renamed) {
    fm->keep_staged(true);
    committed = fm->commit() == 0;
    if (!committed) new_index = old_index;
  }
  sec_store_le32(f->counter, static_cast<uint32_t>(record->counter));
  f->state = record->state;
  for (int i = 0; i < 6; ++i) sec_store_le32(f->words[i], record->words[i]);
  sec_store_le16(f->name_index, new_index);
  ta->block->mark();
  fm->keep_staged(true);
  if (!renamed) return finish(*fm, uuid);
  if (!committed || fm->commit() != 0) {
    SEC_LOG_ERR(kModule, "commit failed, the change is kept for the next commit");
    return kSecTaCommitFailed;
  }
  return finish(*fm, uuid);
}

int Sec_store_ta::get_ta_bind_data(const TEE_UUID &uuid, uint32_t slot, uint32_t size, void *buf,
                                   uint32_t *out_len) {
  if (!buf || !out_len || size == 0) return kSecTaBadArgument;
  if (slot > 1) {
    SEC_LOG_ERR(kModule, "idx out of range.");
    return kSecTaBadArgument;
  }
  Sec_frame_manager *fm = frames();
  if (!fm) return kSecTaNotLoaded;
  Sec_frame *ta = find_ta_info(*fm, uuid);
  if (!ta) return kSecTaNoTaInfo;
  const uint16_t index = sec_load_le16(ta_bytes(ta)->bind_slot[slot]);
  if (index == kNoFrameIndex || index >= kBindInfoFrames) {
    SEC_LOG_ERR(kModule, "bind info idx is invalid.");
    return kSecTaBindInvalid;
  }
  Sec_frame *bind_frame = nullptr;
  Bind_record bind{};
  if (int rc = named_bind(*fm, index, &bind_frame, &bind)) return rc;
  auto range = open_range(*fm, bind);
  if (!range) {
    SEC_LOG_ERR(kModule, "bind info block can not be found.");
    return kSecTaBindInvalid;
  }
  const uint32_t n = std::min(size, bind.data_len);
  *out_len = n;
  if (n > range->size()) {
    SEC_LOG_ERR(kModule, "buffer size %d exceed block limit %d", n, range->size());
    return kSecTaBindRead;
  }
  if (range->read() != 0) return kSecTaBindRead;
  std::memcpy(buf, range->data(), n);
  return kSecTaOk;
}

int Sec_store_ta::update_ta_bind_data(const TEE_UUID &uuid, uint32_t slot, const void *data,
                                      uint32_t offset, uint32_t len, bool create) {
  if (!data || len == 0) return kSecTaBadArgument;
  if (slot > 1) {
    SEC_LOG_ERR(kModule, "idx out of range.");
    return kSecTaBadArgument;
  }
  if (uint64_t{offset} + len > kBindDataFrameBytes) {
    SEC_LOG_ERR(kModule, "data_len out of range.");
    return kSecTaBadArgument;
  }
  Sec_frame_manager *fm = frames();
  if (!fm) return kSecTaNotLoaded;
  Sec_frame *ta = find_ta_info(*fm, uuid);
  if (!ta) return kSecTaNoTaInfo;
  Hold_on_return hold(*fm);
  const auto *bytes = static_cast<const uint8_t *>(data);
  return create ? create_bind_data(*fm, uuid, ta, slot, bytes, offset, len)
                : rewrite_bind_data(*fm, uuid, ta, slot, bytes, offset, len);
}

int Sec_store_ta::create_bind_data(Sec_frame_manager &fm, const TEE_UUID &uuid, Sec_frame *ta, uint32_t slot,
                                   const uint8_t *data, uint32_t offset, uint32_t len) {
  Sec_ta_info_frame *f = ta_bytes(ta);
  if (sec_load_le16(f->bind_slot[slot]) != kNoFrameIndex) return kSecTaSlotInUse;
  Sec_frame *bind_frame = fm.allocate(kFrameBindInfo);
  if (!bind_frame) {
    SEC_LOG_ERR(kModule, "bind info is full.");
    return kSecTaBindInfoFull;
  }
  // The whole frame is written, from zeros: nothing of an earlier owner's
  // bytes stays in it. The data must be on the device before a frame
  // points to it.
  std::vector<uint8_t> bytes(kBindDataFrameBytes, 0);
  std::memcpy(bytes.data() + offset, data, len);
  int taken = -1;
  if (int rc = write_to_free_frame(fm, bytes, &taken)) {
    fm.drop_staged();
    return rc;
  }
  Sec_bind_info_frame *b = bind_bytes(bind_frame);
  sec_store_le16(b->own_index, static_cast<uint16_t>(bind_frame->index));
  b->kind = kBindInfoKind;
  sec_store_le32(b->data_frame, static_cast<uint32_t>(taken));
  sec_store_le16(b->block_count, kBindDataFrameBlocks);
  sec_store_le32(b->data_len, offset + len);
  sec_store_le16(f->bind_slot[slot], static_cast<uint16_t>(bind_frame->index));
  ta->block->mark();
  fm.keep_staged(true);
  return finish(fm, uuid);
}

// Bound data is never written where it lies: a device command carries at
// most two blocks, so a cut would leave it part old, part new. The new bytes
// go to a free frame, which is taken, then the bind information switches to
// it in one block, then the old frame is freed and, its free on the device,
// zeroed. A cut leaves the old data or the new (and at worst a frame nobody
// names, which the next open releases).
int Sec_store_ta::rewrite_bind_data(Sec_frame_manager &fm, const TEE_UUID &uuid, Sec_frame *ta, uint32_t slot,
                                    const uint8_t *data, uint32_t offset, uint32_t len) {
  const uint16_t index = sec_load_le16(ta_bytes(ta)->bind_slot[slot]);
  if (index == kNoFrameIndex) return kSecTaSlotUnused;
  Sec_frame *bind_frame = nullptr;
  Bind_record bind{};
  if (int rc = named_bind(fm, index, &bind_frame, &bind)) return rc;
  auto old = open_range(fm, bind);
  if (!old) return kSecTaBindInvalid;
  const uint32_t end = offset + len;
  if (end > old->size()) {
    SEC_LOG_ERR(kModule, "buffer size %d exceed block limit %d", end, old->size());
    return kSecTaBindWrite;
  }
  if (len != old->size() && old->read() != 0) return kSecTaBindWrite;
  std::vector<uint8_t> bytes(kBindDataFrameBytes, 0);
  if (len != old->size()) std::memcpy(bytes.data(), old->data(), old->size());
  std::memcpy(bytes.data() + offset, data, len);
  // Written while free on the device and named by nothing, then taken. A
  // frame taken and not named when the rewrite fails is given back.
  int taken = -1;
  if (int rc = write_to_free_frame(fm, bytes, &taken)) return rc;
  if (fm.commit() != 0) return kSecTaBindWrite;
  Sec_bind_info_frame *b = bind_bytes(bind_frame);
  sec_store_le32(b->data_frame, static_cast<uint32_t>(taken));
  if (end > bind.data_len) sec_store_le32(b->data_len, end);
  bind_frame->block->mark();
  // Until the switch is on the device the old frame stays taken: it is
  // what the device's bind information names. Then nobody names it, and
  // the last commit gives it back.
  if (fm.commit() != 0) {
    SEC_LOG_ERR(kModule, "commit failed, the change is kept for the next commit");
    return kSecTaCommitFailed;
  }
  if (int rc = finish(fm, uuid)) return rc;
  zero_released(fm, *old);
  return kSecTaOk;
}

int Sec_store_ta::delete_ta_info(const TEE_UUID &uuid) {
  Sec_frame_manager *fm = frames();
  if (!fm) return kSecTaNotLoaded;
  Sec_frame *ta = find_ta_info(*fm, uuid);
  if (!ta) return kSecTaNoTaInfo;
  Hold_on_return hold(*fm);
  Sec_ta_info_frame *f = ta_bytes(ta);
  std::array<uint8_t, sizeof(Sec_ta_info_frame)> before;
  std::memcpy(before.data(), f, before.size());

  const uint16_t name_index = sec_load_le16(f->name_index);
  if (name_index != kNoFrameIndex) {
    sec_store_le16(f->name_index, kNoFrameIndex);
    Sec_frame *name = name_index < kNameFrames ? fm->find(kFrameName, name_index) : nullptr;
    if (!name || !fm->stage_removal(name)) SEC_LOG_ERR(kModule, "remove name entry failed.");
  }

  int rc = kSecTaOk;
  std::vector<std::unique_ptr<Secure_store_blocks_ref>> ranges;
  for (int slot = 0; slot < 2 && rc == kSecTaOk; ++slot) {
    const uint16_t index = sec_load_le16(f->bind_slot[slot]);
    Sec_frame *bind_frame = index == kNoFrameIndex ? nullptr : bind_info_of(*fm, index);
    if (!bind_frame) continue;
    const Bind_record bind = decode_bind(bind_frame);
    if (bind.valid()) {
      auto range = open_range(*fm, bind);
      if (range) ranges.push_back(std::move(range));
    }
    sec_store_le16(f->bind_slot[slot], kNoFrameIndex);
    if (!fm->stage_removal(bind_frame)) rc = kSecTaBindNotStaged;
  }
  if (rc == kSecTaOk && !fm->stage_removal(ta)) rc = kSecTaNotStaged;

  if (rc != kSecTaOk) {
    // The staged removals go back, and so do the references cleared above.
    fm->keep_staged(false);
    std::memcpy(f, before.data(), before.size());
    return rc;
  }
  // The records go first; the bind-data frames they named are given back
  // once the device no longer names them, then zeroed: a cut leaves the TA
  // whole or gone, and its data in place until nothing names it. A failed
  // commit leaves the data as it is (the TA may still be alive on the
  // device).
  fm->drop_staged();
  const int committed = finish(*fm, uuid);
  if (committed != kSecTaOk) return committed;
  fm->give_back_unnamed();
  if (fm->commit() != 0) {
    // The TA is gone on the device; the frees wait for a later commit, and
    // the frames stay barred until then.
    SEC_LOG_ERR(kModule, "the frees of a deleted TA's bind data wait for a later commit");
    return kSecTaOk;
  }
  for (auto &range : ranges) zero_released(*fm, *range);
  return kSecTaOk;
}

int Sec_store_ta::get_stored_counter(const TEE_UUID &uuid, int32_t *counter) {
  if (!counter) return kSecTaBadArgument;
  Sec_frame_manager *fm = frames();
  if (!fm) return kSecTaNotLoaded;
  if (fm->unsettled(&uuid)) {
    Hold_on_return hold(*fm);
    if (finish(*fm, uuid) != kSecTaOk) {
      SEC_LOG_ERR(kModule, "pending blocks could not be written");
      return kSecTaCommitFailed;
    }
  }
  Sec_ta_record record{};
  const int rc = get_ta_info(uuid, &record);
  if (rc != kSecTaOk && rc != kSecTaNoTaInfo) return rc;
  *counter = record.counter;
  return kSecTaOk;
}

int Sec_store_ta::update_stored_counter(const TEE_UUID &uuid, int32_t value) {
  Sec_ta_record record{};
  const int rc = get_ta_info(uuid, &record);
  if (rc != kSecTaOk && rc != kSecTaNoTaInfo) return rc;
  if (record.counter > value) return -1;
  const bool create = rc == kSecTaNoTaInfo;
  record.counter = value;
  if (create) {
    std::memcpy(record.uuid, &uuid, sizeof uuid);
    record.state = 1;
  }
  return update_ta_info(uuid, &record, create);
}
