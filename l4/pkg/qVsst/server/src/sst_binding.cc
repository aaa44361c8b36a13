// Set-up, update and refresh of the binding table. The table is written
// entries first and head last, so a head with its magic words always stands
// in front of entries that were written whole.
#include "sst_binding.h"

#include <rpmb_device.h>

#include <cstring>

#include "sst_server_log.h"

namespace sst {

namespace {

// Keeps the table of areas in memory and on the RPMB in step. setup must come first: it finds the
// table's blocks, then loads the stored table, starts an empty one in memory or writes an empty
// one out, and from the result builds the pool that later allocations draw on. update stores a
// single changed entry, refresh the whole table when the device has no valid head. keystream and
// counters_taken use the memory copy to tell which counters an area's blocks are keyed with.
constexpr uint32_t kEntriesBytes = BINDING_ENTRIES * sizeof(Binding_entry);

bool magic_right(Binding_head const &h) {
  return h.magic_hi == BINDING_MAGIC_HI && h.magic_lo == BINDING_MAGIC_LO;
}

// The first three UUID fields are little-endian in memory: bytes 5d 9c 9c c0 print as c09c9c5d.
// Casting before the shift keeps a high byte out of an int's sign bit.
void log_entry(unsigned i, Binding_entry const &e) {
  uint8_t const *u = e.uuid;
  uint32_t tl = uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
  uint32_t tm = uint32_t(u[4]) | uint32_t(u[5]) << 8;
  uint32_t th = uint32_t(u[6]) | uint32_t(u[7]) << 8;
  SST_LOG(2, "[%#x]: uuid=%x-%x-%x-%x%x%x%x%x%x%x%x, rpmb_start=0x%x, rpmb_size=0x%x.", i, tl, tm, th, u[8], u[9],
          u[10], u[11], u[12], u[13], u[14], u[15], e.start, e.size);
}

}  // namespace

// Changes memory only and takes mgr_block_ as already set.
void Binding::fresh() {
  std::memset(&head, 0, sizeof head);
  head.magic_hi = BINDING_MAGIC_HI;
  head.magic_lo = BINDING_MAGIC_LO;
  head.version = BINDING_VERSION;
  head.first_entry_block = mgr_block_ + 1;
  std::memset(entries, 0, sizeof entries);
}

int Binding::write_all() {
  // If this fails the head is not touched, so the next setup still finds no matching magic and
  // starts over.
  int r = io_.write_blocks(mgr_block_ + 1, kEntriesBytes, reinterpret_cast<uint8_t const *>(entries));
  if (r != 0) {
    SST_ERR("init binding info to partition %s failed.", mgr_name_);
    return r;
  }
  SST_LOG(2, "init binding info to partition %s successful.", mgr_name_);
  r = io_.write_blocks(mgr_block_, sizeof head, reinterpret_cast<uint8_t const *>(&head));
  if (r != 0) {
    SST_ERR("init binding head to partition %s failed.", mgr_name_);
    return r;
  }
  SST_LOG(2, "init binding head to partition %s successful.", mgr_name_);
  return 0;
}

// Entries whose area lies outside the pool or overlaps an earlier one are
// left out: they would hand a TA blocks that are not its own.
void Binding::reserve_entries() {
  // The pool must be new here. Lower slots win: of two overlapping entries the later one is
  // cleared. The clearing is done in memory and frees the slot for a new area; nothing is written
  // to the device.
  for (unsigned i = 0; i < BINDING_ENTRIES; ++i) {
    Binding_entry &e = entries[i];
    if (!(e.flags & BINDING_IN_USE)) continue;
    if (!pool->reserve(e.start, e.size)) {
      SST_ERR("init rpmb entry[%#x] failed.", i);
      SST_ERR("entry[%#x] skipped: area 0x%x+0x%x outside the pool or overlapping another.", i, e.start, e.size);
      std::memset(&e, 0, sizeof e);
    }
  }
}

// ready_ is set as the last step, so after a failure refresh does nothing; the caller then
// discards the object.
int Binding::setup(Partition_record const &mgr, Partition_record const &dyn) {
  std::memcpy(mgr_name_, mgr.name, kNameSize);
  mgr_name_[kNameSize - 1] = 0;
  SST_LOG(2, "%s: start=%x, size=%x.", mgr.name, mgr.start, mgr.size);
  SST_LOG(2, "%s: start=%x, size=%x.", dyn.name, dyn.start, dyn.size);
  if (mgr.blocks < 1 + BINDING_ENTRIES) {
    SST_ERR("partition %s holds %#x blocks, the binding table needs %#x.", mgr.name, mgr.blocks, 1 + BINDING_ENTRIES);
    return -2;
  }
  mgr_block_ = mgr.start / RPMB_BLOCK;

  int r = io_.open_device();
  bool read_table = true;
  if (virtual_) {
    if (r != 0) {
      SST_ERR("init rpmb device failed in virtual rpmb mode.");
      return -2;
    }
  } else if (int ks = io_.key_state(); ks == KEY_STATE_NOT_PROGRAMMED) {
    // A device the boot loader found without a key holds no table yet: it
    // is kept in memory until the key is programmed (refresh).
    SST_ERR("init rpmb device failed, key status: %#x.", ks);
    // The set-up still succeeds this way, and ready_ lets refresh write the table out later.
    fresh();
    read_table = false;
  } else if (r != 0) {
    // A table that cannot be read (a key status the normal world can spoil,
    // a failed transfer) is no empty table: nothing is handed out.
    SST_ERR("init rpmb device failed, key status: %#x.", ks);
    SST_ERR("init rpmb device failed.");
    return -1;
  }

  if (read_table) {
    Binding_head h{};
    r = io_.read_blocks(mgr_block_, sizeof h, reinterpret_cast<uint8_t *>(&h));
    if (r != 0) {
      SST_ERR("read binding head from partition %s failed.", mgr.name);
      return r;
    }
    if (magic_right(h)) {
      head = h;
      // The partition table decides where the entries lie, not the stored word.
      head.first_entry_block = mgr_block_ + 1;
      r = io_.read_blocks(mgr_block_ + 1, kEntriesBytes, reinterpret_cast<uint8_t *>(entries));
      if (r != 0) {
        SST_ERR("read binding info from partition %s failed.", mgr.name);
        std::memset(entries, 0, sizeof entries);
        return r;
      }
    } else {
      SST_ERR("magic in binding head not matched.");
      fresh();
      if (write_all() != 0) {
        SST_ERR("init sst binding area failed.");
        return -1;
      }
    }
  }
  for (unsigned i = 0; i < BINDING_ENTRIES; ++i) {
    if (entries[i].flags & BINDING_IN_USE)
      log_entry(i, entries[i]);
    else
      SST_LOG(2, "[%#x]: invalid.", i);
  }
  // Summed in 64 bits and capped: 0xffff0000 + 0x10000 would wrap to 0, but becomes 0xffffffff,
  // which the pool rounds down to 0xffffff00.
  uint64_t end = uint64_t(dyn.start) + dyn.size;
  pool.emplace(dyn.start, end > UINT32_MAX ? UINT32_MAX : uint32_t(end));
  // Must precede the first allocate, or a new area could be placed over a stored one.
  reserve_entries();
  ready_ = true;
  return 0;
}

// Stores the entry as it now stands in memory; slot must be below BINDING_ENTRIES. On failure the
// memory copy keeps the change, so the callers put it right themselves.
int Binding::update(unsigned slot) {
  int r = io_.write_blocks(mgr_block_ + 1 + slot, sizeof(Binding_entry),
                           reinterpret_cast<uint8_t const *>(&entries[slot]));
  if (r != 0) {
    if (virtual_)
      SST_LOG(3, "update binding info to partition %s failed.", mgr_name_);
    else
      SST_ERR("update binding info to partition %s failed.", mgr_name_);
    return -1;
  }
  SST_LOG(2, "update sst binding info successful.");
  return 0;
}

void Binding::dump() const {
  SST_LOG(3, "=====BEGIN DUMP SST MGR=====");
  SST_LOG(3, "sizeof(g_sst_binding_head): %d", int(sizeof head));
  SST_LOG(3, "magic_hi:%x", head.magic_hi);
  SST_LOG(3, "magic_lo:%x", head.magic_lo);
  SST_LOG(3, "version:%x", head.version);
  SST_LOG(3, "binding_info_start_blk:%x", head.first_entry_block);
  for (unsigned i = 0; i < BINDING_ENTRIES; ++i) {
    Binding_entry const &e = entries[i];
    if (!(e.flags & BINDING_IN_USE)) {
      SST_LOG(3, "position %d invalid", int(i));
      continue;
    }
    uint8_t const *u = e.uuid;
    SST_LOG(3, "uuid: %x%x%x%x%x%x%x%x%x%x%x.", u[0] | u[1] << 8 | u[2] << 16 | unsigned(u[3]) << 24,
            u[4] | u[5] << 8, u[6] | u[7] << 8, u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
    SST_LOG(3, "flag: %d", int(e.flags));
    SST_LOG(3, "start: %d", int(e.start));
    SST_LOG(3, "size: %d", int(e.size));
    SST_LOG(3, "position: %d", int(i));
  }
  SST_LOG(3, "=====END   DUMP SST MGR=====");
}

int Binding::refresh() {
  // Before the first allocation the table's place is not known yet.
  if (!ready_) return 0;
  dump();
  Binding_head h{};
  int r = io_.read_blocks(mgr_block_, sizeof h, reinterpret_cast<uint8_t *>(&h));
  if (r != 0) SST_ERR("get sst mgr failed %d", r);
  // A matching head ends the work here without comparing the entries.
  if (r == 0 && magic_right(h)) {
    SST_LOG(2, "sst binding head already init");
    return 0;
  }
  SST_ERR("magic in binding head not matched.");
  r = io_.write_blocks(mgr_block_ + 1, kEntriesBytes, reinterpret_cast<uint8_t const *>(entries));
  if (r != 0) {
    SST_ERR("update binding info failed");
    return r;
  }
  // Built apart from head, which takes it over only after the write has succeeded.
  Binding_head fresh_head{};
  fresh_head.magic_hi = BINDING_MAGIC_HI;
  fresh_head.magic_lo = BINDING_MAGIC_LO;
  fresh_head.version = BINDING_VERSION;
  fresh_head.first_entry_block = mgr_block_ + 1;
  r = io_.write_blocks(mgr_block_, sizeof fresh_head, reinterpret_cast<uint8_t const *>(&fresh_head));
  if (r != 0) {
    SST_ERR("init binding head to partition %s failed.", mgr_name_);
    return r;
  }
  head = fresh_head;
  return 0;
}

// Without BINDING_KEY_BLOCK the default Keystream is returned. With own counters, the blocks past
// key_blocks count from the slot's private range of 204800 / 256 = 800, so slot 3 begins at
// kPrivateCounters + 2400. alloc caps requests at 800 blocks, which keeps the slots apart.
Keystream Binding::keystream(unsigned slot) const {
  Binding_entry const &e = entries[slot];
  Keystream ks;
  if (!(e.flags & BINDING_KEY_BLOCK)) return ks;
  ks.base = e.key_block;
  if (e.flags & BINDING_OWN_COUNTERS) {
    ks.base_blocks = e.key_blocks;
    ks.rest = kPrivateCounters + slot * BINDING_MAX_BLOCKS;
  }
  return ks;
}

bool Binding::counters_taken(uint32_t first, uint32_t n) const {
  for (unsigned i = 0; i < BINDING_ENTRIES; ++i) {
    Binding_entry const &e = entries[i];
    if (!(e.flags & BINDING_IN_USE)) continue;
    uint64_t from = e.start / RPMB_BLOCK, count = e.size / RPMB_BLOCK;
    // A moved area occupies the counters of its old place, not those of the blocks it lies on now.
    if (e.flags & BINDING_KEY_BLOCK) {
      from = e.key_block;
      if (e.flags & BINDING_OWN_COUNTERS) count = e.key_blocks;
    }
    // Both ranges are half-open: an area moved away from blocks 100 to 107 still claims a request
    // for 4 blocks at 104, as 100 < 108 and 104 < 108. The 64-bit sums cannot wrap.
    if (from < uint64_t(first) + n && uint64_t(first) < from + count) return true;
  }
  return false;
}

}  // namespace sst
