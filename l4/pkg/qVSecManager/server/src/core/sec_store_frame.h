// The frame manager: the frames of the control area, their allocation bits
// in the control block, and the staging list that lets a multi-step change
// be kept or taken back as a whole.
#ifndef QV_SEC_STORE_FRAME_H
#define QV_SEC_STORE_FRAME_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>
#include <memory>
#include <mutex>

#include "sec_frame_layout.h"
#include "sec_store_blocks_ref.h"
#include "sec_store_control.h"
#include "sec_store_partition.h"

struct Sec_frame {
  int index;
  Sec_cached_block *block;
  uint8_t *bytes;  // the frame inside the cached block
  int slot;        // within the block
  size_t size;
  int type;
};

struct Sec_frame_type_info {
  const char *part;
  size_t frame_size;  // 0: a range of blocks per frame
  int frames;
  int frames_per_block;
  int blocks_per_frame;
};

const Sec_frame_type_info &sec_frame_type_info(int type);

class Sec_frame_manager {
 public:
  Sec_frame_manager(Sec_block_cache &cache, const Sec_virtual_parts &parts,
                    Sec_cached_block &control);

  // Loads the frames in use from the bitmaps, clearing a TA's reference to a
  // name entry or bind-information frame not in use, and a bind-information
  // frame's to a bind-data frame not in use, and giving back what no TA
  // reaches; false when a frame's block cannot be read.
  bool load();

  // Gives back (in memory; written by a later commit) every name entry,
  // bind-information frame and bind-data frame in use that no TA reaches,
  // neither as memory holds the TA nor as the device does: what a failed
  // operation took and does not end up naming, and what a TA named before
  // a change the device now holds. Run between operations, never inside
  // one (a frame taken for a change is named only when the change is done).
  void give_back_unnamed();

  // Takes a free frame of a type, zeroed, onto the staging list. A frame is
  // free once its bit is clear in memory and on the device.
  Sec_frame *allocate(int type);
  // Moves a frame in use to the staging list; refused (false) while a
  // TA-information frame still refers to it.
  bool stage_removal(Sec_frame *frame);
  // Staged frames go back to their in-use lists; with mark, their blocks
  // become dirty.
  void keep_staged(bool mark);
  // Staged frames are cleared and freed: undoes a staged allocation and
  // completes a staged removal.
  void drop_staged();
  // Writes what the operation now running changed (see Sec_block_cache).
  int commit();
  // What the operation changed but did not commit waits for it.
  void hold_unwritten() { cache_.hold_unwritten(); }

  // Whether a TA's state in memory (its TA information, the name entry and
  // bind information it names, their allocation bits) is not yet what the
  // device holds: uuid is the TA's 16 bytes, matched in memory and in the
  // device's copy (a TA deleted in memory only).
  bool unsettled(const void *uuid) { return walk_ta_state(uuid, false); }
  // Lets the next commit write the blocks of that state again.
  void retry(const void *uuid) { walk_ta_state(uuid, true); }

  // A bind-data range (type 3 only): with allocate, the 4 blocks of a newly
  // taken frame (see take_data_frame); without, the given range. nullptr
  // when refused or full.
  std::unique_ptr<Secure_store_blocks_ref> find_data_entry(int type, uint32_t block,
                                                           uint32_t count, bool allocate);
  // The bind-data frame index of a range that starts at a frame; -1 when it
  // does not.
  int data_frame_of(const Secure_store_blocks_ref &range) const;
  // Zeroes the range of a bind-data frame given back: free in memory and
  // on the device (so no bind information names it); written when the
  // range is committed. -1, nothing changed, otherwise.
  int zero_released_data(Secure_store_blocks_ref &range);

  // Takes a free bind-data frame that tried does not mark and no bind
  // information names, and marks it: frames whose last write in this run
  // failed come after every other free frame. -1 when none is left.
  int take_data_frame(std::vector<bool> *tried);
  // A frame taken by take_data_frame whose write failed is given back; it
  // is tried after the others while this store is open. The device answers
  // a lost write and a worn block alike, so no frame is barred: a worn frame
  // costs a write once, and again only when no other frame is free.
  void data_write_failed(int index);

  // The frame in use of a type with an index; nullptr when there is none.
  Sec_frame *find(int type, int index);
  const std::list<std::unique_ptr<Sec_frame>> &in_use(int type) const { return in_use_[type]; }
  int first_block(int type) const { return first_block_[type]; }
  uint32_t count(int type) const;
  bool bit_set(int type, int index) const;

 private:
  std::unique_ptr<Sec_frame> make_frame(int type, int index);
  std::vector<bool> not_to_hand_out(int type);
  int take_free_bit(int type, const std::vector<bool> &barred);
  bool may_take(int type, int index);
  bool walk_ta_state(const void *uuid, bool retry);
  void clear_bit(int type, int index);
  bool referred_by_ta_info(int type, int index) const;
  void clear_dangling_references();
  bool named_on_device(int type, std::vector<bool> *named);
  bool reached(int type, std::vector<bool> *named);

  Sec_block_cache &cache_;
  Sec_cached_block &control_;
  int first_block_[sec_control::kFrameTypes];
  mutable std::mutex type_mutex_[sec_control::kFrameTypes];
  std::list<std::unique_ptr<Sec_frame>> in_use_[sec_control::kFrameTypes];
  std::list<std::unique_ptr<Sec_frame>> staged_;
  std::vector<bool> failed_data_;  // bind-data frames whose last write failed
  mutable std::mutex lists_mutex_;
};

#endif
