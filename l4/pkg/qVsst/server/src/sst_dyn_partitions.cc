// Allocation and dropping of the per-TA partitions.
#include "sst_dyn_partitions.h"

#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/err.h>
#include <l4/sys/factory.h>
#include <l4/sys/task.h>
#include <pthread-l4.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "sst_server_log.h"

namespace sst {

namespace {

// Gives a TA, known by its UUID, a file partition (L2) and an RPMB partition (L1) and returns
// their gates. alloc sets up the binding table on first use, looks for existing connections, lets
// place settle the area and then registers or updates the L1 connection. free drops the
// connections but leaves the binding entry, so a later alloc finds the same area. The block
// layer's lock is held through alloc, free and refresh; s_.lock is taken inside it, is not
// recursive, and must be released before register_partition or drop is called.
constexpr char kBindingTable[] = "l1_sst_mgr";
constexpr char kDynamicPool[] = "l1_tee_dynamic";
constexpr char kKmGkFilePartition[] = "tee_06";

// The keymaster and gatekeeper TAs, in their memory layout.
constexpr uint8_t kKmGk[2][UUID_SIZE] = {
    {0x5d, 0x9c, 0x9c, 0xc0, 0x50, 0xaa, 0x78, 0x4b, 0xb0, 0xe4, 0x6e, 0xda, 0x61, 0x55, 0x6c, 0x3a},
    {0x2d, 0x2f, 0x88, 0xc1, 0x5e, 0x88, 0x13, 0x4e, 0xa8, 0xc8, 0xe2, 0x62, 0x24, 0x61, 0xb2, 0xfa},
};

struct Uuid_words {
  uint32_t tl, tm, th;
  uint8_t const *b;
};

Uuid_words words(uint8_t const *u) {
  return {uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24,
          uint32_t(u[4]) | uint32_t(u[5]) << 8, uint32_t(u[6]) | uint32_t(u[7]) << 8, u + 8};
}

bool same_uuid(uint8_t const *a, uint8_t const *b) { return std::memcmp(a, b, UUID_SIZE) == 0; }

// Comparing at most kNameSize characters keeps the search inside a name field that has no
// terminator. Null when no row matches.
Partition_record const *table_row(Server_state const &s, char const *name) {
  for (unsigned i = 0; i < s.rows; ++i)
    if (std::strncmp(s.table[i].name, name, kNameSize) == 0) return &s.table[i];
  return nullptr;
}

}  // namespace

int Dyn_partitions::setup() {
  Partition_record const *mgr = table_row(s_, kBindingTable);
  if (!mgr) {
    SST_ERR("not found the partition %s.", kBindingTable);
    return -2;
  }
  Partition_record const *pool = table_row(s_, kDynamicPool);
  if (!pool) {
    SST_ERR("found the partition %s failed.", kDynamicPool);
    return -2;
  }
  binding_.emplace(*s_.block, s_.rpmb_virtual);
  int r = binding_->setup(*mgr, *pool);
  // binding_ holds a value only after a complete set-up, so the next alloc tries again from the
  // start.
  if (r != 0) binding_.reset();
  return r;
}

// Builds a connection on the lowest free slot. It is listed and its slot marked as the last steps,
// so a null return leaves nothing for the caller to take back. start and size matter for L1 alone.
Connection *Dyn_partitions::register_partition(uint8_t const uuid[UUID_SIZE], uint8_t kind, uint32_t start,
                                               uint32_t size, Keystream const &keystream) {
  std::lock_guard<std::mutex> g(s_.lock);
  unsigned slot = 0;
  while (slot < kMaxObjects && s_.used.test(slot)) ++slot;
  if (slot == kMaxObjects) {
    SST_ERR("not enough slot to partition.");
    return nullptr;
  }
  auto *c = new (std::nothrow) Connection();
  if (!c) {
    SST_ERR("not enough memory to allocate partition cap entry.");
    return nullptr;
  }
  // The gate is bound to the calling thread, and its label is derived from the slot.
  l4_cap_idx_t gate = l4re_util_cap_alloc();
  l4_cap_idx_t self = pthread_getl4cap(pthread_self());
  if (l4_is_invalid_cap(gate) ||
      l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, gate, self, s_.admin_label(slot))) != 0) {
    SST_ERR("Could not register service, idx=%#x.", slot);
    if (l4_is_valid_cap(gate)) l4re_util_cap_free(gate);
    delete c;
    return nullptr;
  }
  Uuid_words w = words(uuid);
  Partition_record &rec = c->rec;
  std::snprintf(rec.name, sizeof rec.name, "%08x%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x.", w.tl, w.tm, w.th, w.b[0],
                w.b[1], w.b[2], w.b[3], w.b[4], w.b[5], w.b[6], w.b[7]);
  rec.kind = kind;
  // Dynamic partitions are numbered after the fixed rows: slot 2 behind 10 rows is index 12. drop
  // subtracts the rows again to get the slot.
  rec.index = uint8_t(slot + s_.rows);
  rec.access = SST_ACCESS_RW;
  rec.valid = 1;
  if (kind == SST_LEVEL_L1) {
    rec.block_size = RPMB_BLOCK;
    rec.start = start;
    rec.size = size;
    rec.blocks = size / RPMB_BLOCK;
  }
  c->admin_label = s_.admin_label(slot);
  c->gate = gate;
  c->pipe_state = SST_PIPE_FREE;
  std::memcpy(c->uuid, uuid, UUID_SIZE);
  c->conn_kind = CONN_DYNAMIC;
  c->index = slot + s_.rows;
  c->keystream = keystream;
  s_.partitions.push_front(c);
  s_.used.set(slot);
  return c;
}

void Dyn_partitions::drop(Connection *c) {
  Left_open left;
  {
    std::lock_guard<std::mutex> g(s_.lock);
    // An open session is ended while c is still whole; what it leaves open is closed at the end,
    // after s_.lock is released.
    if (c->pipe_state != SST_PIPE_FREE && s_.end_session(c, &left) != 0)
      SST_ERR("pipeid %#x of %s: the pipe gate could not be deleted.", c->pipe_state, c->rec.name);
    s_.partitions.remove(c);
    s_.used.reset(c->index - s_.rows);
    // The gate object goes before its capability index is freed, since a freed index can be handed
    // out again and the unmap would then hit something else.
    l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(c->gate, 0, L4_CAP_FPAGE_RWSD), L4_FP_DELETE_OBJ);
    l4re_util_cap_free(c->gate);
    s_.admin[c->index - s_.rows].set_obj_cap(L4::Cap<L4::Kobject>());
    delete c;
  }
  close_left_open(left);
}

// Moves slot's area to a new range of want bytes: the stored bytes are
// copied, then the entry names the new range, then the old area is
// cleared. Until the entry is written the old entry and area stand. The
// moved bytes keep their counters (the old range's counters stay taken,
// whoever gets the range next), the blocks past them get the entry's own.
int Dyn_partitions::grow(unsigned slot, uint32_t want) {
  Binding &b = *binding_;
  Binding_entry const old = b.entries[slot];
  uint32_t start = 0;
  // The old range stays reserved meanwhile, so the pool needs a gap for all of want even when the
  // space next to the old area is free.
  if (!b.pool->allocate(want, &start)) {
    SST_ERR("not enough memory space to allocate rpmb.");
    return -12;
  }
  SST_LOG(2, "need move the old data");
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[old.size]);
  if (!data) {
    SST_ERR("not enough memory to alloc, size=%#x.", old.size);
    b.pool->free(start);
    return -12;
  }
  // Puts the entry and the pool back as they were and wipes the buffer; restoring an entry that
  // has not changed yet does no harm.
  auto undo = [&](char const *what) {
    SST_ERR("%s", what);
    std::memset(data.get(), 0, old.size);
    b.entries[slot] = old;
    b.pool->free(start);
    return -1;
  };
  if (s_.block->read_blocks(old.start / RPMB_BLOCK, old.size, data.get()) != 0)
    return undo("read old data from old partition failed.");
  if (s_.block->write_blocks(start / RPMB_BLOCK, old.size, data.get()) != 0)
    return undo("write old data to new partition failed.");
  Binding_entry &e = b.entries[slot];
  e.start = start;
  e.size = want;
  // An area of 4 blocks at block 100 that grows to 8 and then to 16 keeps key_block 100 and
  // key_blocks 4: on the second move neither branch applies, and blocks 4 to 7 go on with the
  // entry's own counters. An entry with a key_block but no own counters keeps that block and gains
  // the count.
  if (!(old.flags & BINDING_KEY_BLOCK)) {
    e.key_block = old.start / RPMB_BLOCK;
    e.key_blocks = old.size / RPMB_BLOCK;
  } else if (!(old.flags & BINDING_OWN_COUNTERS)) {
    e.key_blocks = old.size / RPMB_BLOCK;
  }
  e.flags = BINDING_IN_USE | BINDING_KEY_BLOCK | BINDING_OWN_COUNTERS;
  SST_LOG(2, "need to update binding area.");
  if (b.update(slot) != 0) return undo("the old area stays.");
  std::memset(data.get(), 0, old.size);
  if (s_.block->write_blocks(old.start / RPMB_BLOCK, old.size, data.get()) != 0)
    SST_ERR("clear old data to old partition failed.");
  // The old range goes back last, so that no other area can be placed there before the clearing
  // was tried.
  b.pool->free(old.start);
  SST_LOG(2, "===slot=%d, start:%x, size:%x", int(slot), e.start, e.size);
  return 0;
}

// Step 6: the TA's area for want bytes (requested: size), from its binding
// entry or a new one. 0, or the failure label.
int Dyn_partitions::place(uint8_t const uuid[UUID_SIZE], uint32_t want, uint32_t size, uint32_t *start,
                          uint32_t *area, Keystream *keystream) {
  Binding &b = *binding_;
  int slot = -1, free_slot = -1;
  for (unsigned i = 0; i < BINDING_ENTRIES; ++i) {
    bool used = b.entries[i].flags & BINDING_IN_USE;
    if (used && slot < 0 && same_uuid(b.entries[i].uuid, uuid)) slot = int(i);
    if (!used && free_slot < 0) free_slot = int(i);
  }
  *start = 0;
  *area = 0;
  *keystream = Keystream();
  if (slot >= 0) {
    SST_LOG(1, "uuid has been found in mapping table.");
    SST_LOG(1, "binding_slot=%#x", unsigned(slot));
    // An entry is not shrunk: with 4096 bytes recorded and 1024 wanted, the entry stays and *area
    // reports 1024.
    if (b.entries[slot].size < want) {
      SST_LOG(2, "requesting rpmb cap, but rpmb size in binding is less then requested.");
      if (int r = grow(unsigned(slot), want)) return r;
    }
    *start = b.entries[slot].start;
    *area = want;
    *keystream = b.keystream(unsigned(slot));
    return 0;
  }
  // A TA without RPMB space needs no entry, also when the table is full.
  if (size == 0) return 0;
  if (free_slot < 0) {
    SST_ERR("not enough space to create a new partition.");
    return -12;
  }
  if (!b.pool->allocate(want, start)) {
    SST_ERR("not enough memory space to allocate rpmb.");
    return -12;
  }
  // A range whose counters a moved area still keys its bytes with gets
  // counters of its own.
  bool taken = b.counters_taken(*start / RPMB_BLOCK, want / RPMB_BLOCK);
  Binding_entry &e = b.entries[free_slot];
  std::memset(&e, 0, sizeof e);
  // In the taken case key_block and key_blocks stay 0 from the memset, so keystream puts every
  // block on the slot's own counters.
  e.flags = BINDING_IN_USE | (taken ? BINDING_KEY_BLOCK | BINDING_OWN_COUNTERS : 0);
  std::memcpy(e.uuid, uuid, UUID_SIZE);
  e.start = *start;
  e.size = want;
  SST_LOG(2, "need to update binding area.");
  if (b.update(unsigned(free_slot)) != 0) {
    // Not recorded: the area is not handed out.
    std::memset(&e, 0, sizeof e);
    b.pool->free(*start);
    *start = 0;
    return -1;
  }
  SST_LOG(2, "===slot=%d, start:%x, size:%x", free_slot, e.start, e.size);
  *area = want;
  *keystream = b.keystream(unsigned(free_slot));
  return 0;
}

Dyn_partitions::Reply Dyn_partitions::alloc(uint8_t const uuid[UUID_SIZE], uint32_t size) {
  std::lock_guard<std::recursive_mutex> g(s_.block->lock());
  Uuid_words w = words(uuid);
  SST_LOG(1, "requested_uuid: %x-%x-%x-%x%x%x%x%x%x%x%x.", w.tl, w.tm, w.th, w.b[0], w.b[1], w.b[2], w.b[3], w.b[4],
          w.b[5], w.b[6], w.b[7]);
  if (!binding_) {
    if (int r = setup()) return {r};
  } else {
    SST_LOG(1, "sst binding info has been inited, no need to init again.");
  }

  Connection *file = nullptr, *rpmb = nullptr;
  {
    // The pointers stay valid after s_.lock is released because free needs the block lock held
    // here.
    std::lock_guard<std::mutex> sg(s_.lock);
    for (Connection *c : s_.partitions) {
      if (c->conn_kind != CONN_DYNAMIC || !same_uuid(c->uuid, uuid)) continue;
      if (c->rec.kind == SST_LEVEL_L2 && !file) file = c;
      if (c->rec.kind == SST_LEVEL_L1 && !rpmb) rpmb = c;
    }
  }
  if (file || rpmb) SST_LOG(1, "uuid has been created");
  // Capping first keeps the rounding from overflowing: 1000 becomes 1024, 300000 becomes 204800,
  // and 0 stays 0.
  uint32_t want = size < BINDING_MAX_AREA ? size : uint32_t(BINDING_MAX_AREA);
  want = (want + RPMB_BLOCK - 1) & ~(RPMB_BLOCK - 1);

  bool km_gk = same_uuid(uuid, kKmGk[0]) || same_uuid(uuid, kKmGk[1]);
  bool new_file = false;
  if (km_gk) {
    SST_LOG(2, "is km/gk ta");
    std::lock_guard<std::mutex> sg(s_.lock);
    file = s_.by_name(kKmGkFilePartition);
    if (!file) {
      SST_ERR("register vfs cap failed.");
      return {-2};
    }
  } else if (!file) {
    SST_LOG(1, "not found vfs cap in the list.");
    file = register_partition(uuid, SST_LEVEL_L2, 0, 0, Keystream());
    if (!file) {
      SST_ERR("register vfs cap failed.");
      return {-2};
    }
    new_file = true;
  }
  // The partition shared by keymaster and gatekeeper is not this TA's to drop.
  auto fail = [&](int label) {
    if (!km_gk) drop(file);
    return Reply{label};
  };

  if (!new_file) {
    if (rpmb) {
      SST_LOG(1, "has found rpmb cap in the list.");
      if (rpmb->rec.size >= want) {
        SST_LOG(1, "no need to re-allocate.");
        // A request for no RPMB space gets an invalid capability, even when the TA has an RPMB
        // partition.
        return {0, file->gate, size ? rpmb->gate : L4_INVALID_CAP};
      }
    } else if (size == 0) {
      SST_LOG(1, "not found rpmb cap in the list, and no request rpmb cap.");
      return {0, file->gate};
    }
  }

  uint32_t start = 0, area = 0;
  Keystream keystream;
  // With size 0 and no entry this yields an empty area. The partition is still registered, and a
  // later request with a size fills it in through the branch for an existing rpmb.
  if (int r = place(uuid, want, size, &start, &area, &keystream)) return fail(r);
  if (rpmb) {
    SST_LOG(2, "need to update entry");
    // The connection and its gate stay, so a capability handed out earlier reaches the new area.
    // The fields change under one lock because they describe one area together.
    std::lock_guard<std::mutex> sg(s_.lock);
    rpmb->rec.start = start;
    rpmb->rec.size = area;
    rpmb->rec.blocks = area / RPMB_BLOCK;
    rpmb->keystream = keystream;
  } else {
    SST_LOG(2, "need to register a new entry");
    rpmb = register_partition(uuid, SST_LEVEL_L1, start, area, keystream);
    if (!rpmb) {
      SST_ERR("register rpmb cap failed.");
      // The binding entry stays, and the next alloc finds the area by UUID.
      return fail(-2);
    }
    SST_LOG(2, "register rpmb cap successful with space[%#x:%#x]", start, area);
  }
  return {0, file->gate, size ? rpmb->gate : L4_INVALID_CAP};
}

void Dyn_partitions::free(uint8_t const uuid[UUID_SIZE]) {
  std::lock_guard<std::recursive_mutex> g(s_.block->lock());
  for (uint8_t kind : {uint8_t(SST_LEVEL_L1), uint8_t(SST_LEVEL_L2)}) {
    Connection *found = nullptr;
    {
      std::lock_guard<std::mutex> sg(s_.lock);
      for (Connection *c : s_.partitions)
        if (c->conn_kind == CONN_DYNAMIC && c->rec.kind == kind && same_uuid(c->uuid, uuid)) {
          found = c;
          break;
        }
    }
    if (found) drop(found);
  }
}

int Dyn_partitions::refresh() {
  std::lock_guard<std::recursive_mutex> g(s_.block->lock());
  // Until an alloc has completed the set-up there is no table to write, which counts as success.
  return binding_ ? binding_->refresh() : 0;
}

}  // namespace sst
