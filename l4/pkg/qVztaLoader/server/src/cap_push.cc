/*
 * Turns a TA's configuration into an ordered set of capability lists, then walks that set in two
 * passes: one writes name entries to the start-up stack, the other resolves each name and maps the
 * capability into the task. The passes share no state, so their slot numbers agree only when both
 * get the same choice and starting index. Each list returns the next free index, which feeds the
 * next list.
 */
#include "cap_push.h"

#include <l4/cxx/exceptions>
#include <l4/re/env.h>
#include <string.h>

#include "flag_caps.h"
#include "loader_log.h"

namespace ZtaLoader {
namespace {

enum : uint32_t { kAllBits = 0xFFFFFFFF, kUnbounded = ~0u };

// Calls f(entry) for each entry the list use takes.
template <typename F>
void walk(Cap_list_use const &use, F f) {
  // With kUnbounded the null name is the only end of a list; a static row with all five entries
  // filled has none, so max stops the walk there.
  for (unsigned n = 0; n < use.max && use.list[n].name; ++n) {
    // A skipped entry uses no slot: access_caps 0x5 takes TZ_reetime and icu, which after the six
    // base names from slot 14 land in slots 20 and 21. The n test comes first because shifting a
    // 32-bit value by 32 or more is undefined.
    if (n >= 32 || !(use.mask & (1u << n))) continue;
    if (!use.list[n].name[0]) continue;
    f(use.list[n]);
  }
}

bool name_is(char const *name, char const *want) { return strncmp(name, want, 16) == 0; }

}  // namespace

std::vector<Cap_list_use> select_cap_lists(Ta_cap_choice const &c) {
  std::vector<Cap_list_use> v;
  if (c.version == 2) {
    v.push_back({base_cap_list, kUnbounded, kAllBits});
    v.push_back({access_cap_list, kUnbounded, c.access_caps});
    return v;
  }
  v.push_back({legacy_cap_list, kUnbounded, kAllBits});
  if (c.ta_type == 1) v.push_back({driver_cap_list, kUnbounded, kAllBits});
  if (c.has_file_partition) v.push_back({file_part_cap_list, kUnbounded, kAllBits});
  if (c.has_rpmb_partition) v.push_back({rpmb_part_cap_list, kUnbounded, kAllBits});
  if (c.static_row) v.push_back({c.static_row, kStaticCapsPerTa, kAllBits});
  if (c.flag_block) v.push_back({c.flag_block, kFlagCapsBlock, kAllBits});
  return v;
}

l4_cap_idx_t resolve_cap_name(char const *name, Ta_cap_sources const &src) {
  if (name_is(name, "tee_server")) return src.control_gate;
  if (name_is(name, "ta_service")) return src.service_gate;
  if (name_is(name, "ta_manager")) return src.manager_gate;
  if (name_is(name, "ta_ns")) return src.ta_ns_gate;
  if (name_is(name, "sst_client")) return src.file_partition;
  if (name_is(name, "sst_l1_client")) return src.rpmb_partition;
  // Client and server names give the same gate; the entry's map flags set them apart.
  if (name_is(name, "tui_notice_c") || name_is(name, "tui_notice_s")) return tui_notice_gate();
  if (name_is(name, "tui_display_c") || name_is(name, "tui_display_s")) return tui_display_gate();
  l4re_env_cap_entry_t const *e = l4re_env_get_cap_e(name, l4re_env());
  return e ? e->cap : L4_INVALID_CAP;
}

uint32_t push_cap_list(Cap_stack &stack, uint32_t index, Cap_list_use const &use) {
  qv_pf_log_msg(ZTA_LOG_DETAIL, "push_caps: access_caps=0x%x\n", use.mask);
  walk(use, [&](cap_list_entry const &e) {
    // The zeroed entry pads short names; memory_client_ns fills all 16 bytes.
    zta_named_cap entry = {};
    entry.cap = index;
    entry.flags = 0;
    memcpy(entry.name, e.name, strnlen(e.name, sizeof(entry.name)));  // no zero at 16
    stack.push(&entry, sizeof(entry));
    index += kCapStep;
  });
  return index;
}

uint32_t map_cap_list(Cap_target &task, Ta_cap_sources const &src, uint32_t index,
                      Cap_list_use const &use) {
  qv_pf_log_msg(ZTA_LOG_DETAIL, "map_caps: access_caps=0x%x\n", use.mask);
  walk(use, [&](cap_list_entry const &e) {
    l4_cap_idx_t cap = resolve_cap_name(e.name, src);
    // Earlier mappings stay in the task when this throws; nothing here undoes them.
    if (l4_is_invalid_cap(cap)) throw L4::Runtime_error(-L4_ENOMEM, "");
    long r = task.map(cap, index, e.map_flags);
    if (r < 0) throw L4::Runtime_error(r, "");
    index += kCapStep;
  });
  return index;
}

uint32_t push_caps(Ta_cap_choice const &c, Cap_stack &stack, uint32_t index) {
  for (auto const &use : select_cap_lists(c)) index = push_cap_list(stack, index, use);
  return index;
}

uint32_t map_caps(Ta_cap_choice const &c, Ta_cap_sources const &src, Cap_target &task,
                  uint32_t index) {
  for (auto const &use : select_cap_lists(c)) index = map_cap_list(task, src, index, use);
  return index;
}

}  // namespace ZtaLoader
