// The binding table of the dynamic partitions (head and 50 entries in
// l1_sst_mgr) with its copy in memory, and the pool of RPMB space the
// entries' areas are reserved in.
#pragma once

#include <sst_block_layer.h>
#include <stdint.h>

#include <optional>

#include "sst_binding_format.h"
#include "sst_block_pool.h"
#include "sst_server_state.h"

namespace sst {

class Binding {
 public:
  Binding(Block_layer &io, bool virtual_mode) : io_(io), virtual_(virtual_mode) {}

  // The first allocation's set-up over the table rows l1_sst_mgr and
  // l1_tee_dynamic: reads the table (or writes an empty one), then reserves
  // every entry's area in a new pool. 0, or the failure code.
  int setup(Partition_record const &mgr, Partition_record const &pool);
  bool ready() const { return ready_; }

  // Writes entry slot to its block (update_sst_binding_area). 0 or -1.
  int update(unsigned slot);
  // After the RPMB key was programmed (sst_check_binding_head): a device
  // without a valid head gets every entry, then the head. 0 or the code.
  int refresh();

  // The counters of the blocks of entry slot's area.
  Keystream keystream(unsigned slot) const;
  // Whether an entry in use keys blocks with counters of the device's
  // blocks [first, first + n): an area placed there must not use them.
  bool counters_taken(uint32_t first, uint32_t n) const;

  Binding_head head{};
  Binding_entry entries[BINDING_ENTRIES]{};
  std::optional<Block_pool> pool;

 private:
  void fresh();
  int write_all();
  void dump() const;
  void reserve_entries();

  Block_layer &io_;
  bool virtual_;
  bool ready_ = false;
  char mgr_name_[kNameSize] = {};
  uint32_t mgr_block_ = 0;
};

}  // namespace sst
