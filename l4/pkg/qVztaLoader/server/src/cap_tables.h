// Which named capabilities a TA receives: the fixed lists, the per-UUID
// table and the static storage table.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tee_ta_api.h"

namespace ZtaLoader {

// One name a TA receives. A list ends at the first entry without a name.
struct cap_list_entry {
  char const *name;
  uint32_t map_flags;  // 0 for a client, kServedGate for a gate the TA serves
};

enum : uint32_t {
  // The object rights a TA needs to bind and serve a gate.
  kServedGate = 0xE0,
  kStaticCapsPerTa = 5,
  kFlagCapsBlock = 5,
};

// Fixed lists (each ends with an entry without a name).
extern cap_list_entry const base_cap_list[];        // version-2 records
extern cap_list_entry const access_cap_list[];      // version 2, by access_caps bit
extern cap_list_entry const legacy_cap_list[];      // other versions
extern cap_list_entry const driver_cap_list[];      // other versions, ta_type 1
extern cap_list_entry const file_part_cap_list[];   // has a file partition
extern cap_list_entry const rpmb_part_cap_list[];   // has an RPMB partition
extern cap_list_entry const tui_server_cap_list[];  // ta_flags bit 29

struct static_ta_caps {
  TEE_UUID uuid;
  cap_list_entry caps[kStaticCapsPerTa];
};

struct static_sst_caps {
  TEE_UUID uuid;
  char const *rpmb_cap;  // names in the loader's own table
  char const *vfs_cap;
};

// The TA's row of the per-UUID table (its five entries), or null.
cap_list_entry const *find_static_ta_caps(TEE_UUID const &uuid);
// The TA's row of the static storage table, or null.
static_sst_caps const *find_static_sst_caps(TEE_UUID const &uuid);

}  // namespace ZtaLoader
