// Writing a TA's named capabilities: the entries on its start-up stack and
// the capabilities mapped into its task, slot by slot from slot 14. Both
// walk the same lists in the same order, so entry n of the stack and slot
// 14 + n name the same object.
#pragma once

#include <l4/sys/types.h>
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "cap_tables.h"

namespace ZtaLoader {

// The platform's initial-capability record as it lies on the TA's stack
// (TA-side words are 32-bit in every tree).
struct zta_named_cap {
  uint32_t cap;    // slot << 12
  uint32_t flags;  // 0
  char name[16];   // a 16-character name has no terminating zero
};
static_assert(sizeof(zta_named_cap) == 24, "named-capability entry layout");

enum : uint32_t { kFirstNamedCap = 14u << L4_CAP_SHIFT, kCapStep = 1u << L4_CAP_SHIFT };

// What decides the lists: the TA's configuration record and its App_task.
struct Ta_cap_choice {
  uint32_t version = 0;
  uint32_t ta_type = 0;
  uint32_t access_caps = 0;
  bool has_file_partition = false;
  bool has_rpmb_partition = false;
  cap_list_entry const *static_row = nullptr;  // kStaticCapsPerTa entries
  cap_list_entry const *flag_block = nullptr;  // kFlagCapsBlock entries
};

// One list under a mask: entry n is taken when bit n is set (n past 31
// never) and it has a name; the walk ends at the first entry without a
// name or after max entries.
struct Cap_list_use {
  cap_list_entry const *list;
  unsigned max;
  uint32_t mask;
};

std::vector<Cap_list_use> select_cap_lists(Ta_cap_choice const &c);

// The TA's start-up stack as the ELF loader builds it; push throws
// L4::Runtime_error when a page cannot be made present.
class Cap_stack {
 public:
  virtual ~Cap_stack() = default;
  virtual void push(void const *data, size_t size) = 0;
};

// The new task: maps one of the loader's capabilities to a slot index with
// the entry's map flags. 0, or a negative code (-2000 - IPC error code for
// a transport error).
class Cap_target {
 public:
  virtual ~Cap_target() = default;
  virtual long map(l4_cap_idx_t src, uint32_t dst_index, uint32_t map_flags) = 0;
};

// The loader-side objects behind the names that are not the loader's own.
struct Ta_cap_sources {
  l4_cap_idx_t control_gate = L4_INVALID_CAP;    // tee_server
  l4_cap_idx_t service_gate = L4_INVALID_CAP;    // ta_service
  l4_cap_idx_t file_partition = L4_INVALID_CAP;  // sst_client
  l4_cap_idx_t rpmb_partition = L4_INVALID_CAP;  // sst_l1_client
  l4_cap_idx_t ta_ns_gate = L4_INVALID_CAP;      // ta_ns
  l4_cap_idx_t manager_gate = L4_INVALID_CAP;    // ta_manager: ta_manager_gate(the TA's UUID)
};

// The capability behind a name, or the invalid capability.
l4_cap_idx_t resolve_cap_name(char const *name, Ta_cap_sources const &src);

uint32_t push_cap_list(Cap_stack &stack, uint32_t index, Cap_list_use const &use);
// Throws L4::Runtime_error: -12 for a name without a capability, the map's
// code when the mapping fails.
uint32_t map_cap_list(Cap_target &task, Ta_cap_sources const &src, uint32_t index,
                      Cap_list_use const &use);

// The two hooks of the application model; both return the next free index.
uint32_t push_caps(Ta_cap_choice const &c, Cap_stack &stack, uint32_t index);
uint32_t map_caps(Ta_cap_choice const &c, Ta_cap_sources const &src, Cap_target &task,
                  uint32_t index);

}  // namespace ZtaLoader
