/*
 * Translates a TA's flag word into the names of the capabilities it is to receive. The trusted-UI
 * flags also cause a pair of gates to be created, once for the whole loader, and kept in variables
 * guarded by tui_lock. The getters return an invalid capability until ensure_tui_gates has
 * succeeded.
 */
#include "flag_caps.h"

#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/factory.h>
#include <string.h>

#include <mutex>

#include "loader_log.h"

namespace ZtaLoader {
namespace {

enum : uint32_t {
  kFlagVfs = 0x1000000,
  kFlagSem = 0x2000000,
  kFlagMemoryClientNs = 0x4000000,
  kFlagTuiClient = 0x10000000,
  kFlagTuiServer = 0x20000000,
};

std::mutex tui_lock;
l4_cap_idx_t notice_gate = L4_INVALID_CAP;
l4_cap_idx_t display_gate = L4_INVALID_CAP;
bool tui_created = false;

// A gate no thread of the loader serves: the trusted-UI server TA binds it.
l4_cap_idx_t new_unbound_gate() {
  l4_cap_idx_t g = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(g)) {
    ZTA_LOADER_ERR("allocating ipc gate cap\n");
    return L4_INVALID_CAP;
  }
  if (l4_error(l4_factory_create_gate(l4re_env()->factory, g, L4_INVALID_CAP, 0)) != 0) {
    ZTA_LOADER_ERR("allocating new ipc gate\n");
    // No gate was created, so just the slot is given back; ensure_tui_gates uses the unmapping
    // variant for a gate that does exist.
    l4re_util_cap_free(g);
    return L4_INVALID_CAP;
  }
  return g;
}

}  // namespace

bool ensure_tui_gates() {
  std::lock_guard<std::mutex> hold(tui_lock);
  if (tui_created) return true;
  l4_cap_idx_t n = new_unbound_gate();
  if (l4_is_invalid_cap(n)) return false;
  l4_cap_idx_t d = new_unbound_gate();
  if (l4_is_invalid_cap(d)) {
    l4re_util_cap_free_um(n);
    return false;
  }
  // Published together once both gates exist. A failed call therefore leaves the shared state
  // untouched, and the next call tries again.
  notice_gate = n;
  display_gate = d;
  tui_created = true;
  return true;
}

l4_cap_idx_t tui_notice_gate() {
  std::lock_guard<std::mutex> hold(tui_lock);
  return notice_gate;
}

l4_cap_idx_t tui_display_gate() {
  std::lock_guard<std::mutex> hold(tui_lock);
  return display_gate;
}

int collect_flag_caps(cap_list_entry block[kFlagCapsBlock], uint32_t ta_flags) {
  qv_pf_log_msg(ZTA_LOG_DEBUG, "ta_flags=%d\n", static_cast<int>(ta_flags));
  if (!block) return 0;
  memset(block, 0, kFlagCapsBlock * sizeof(cap_list_entry));
  if (ta_flags & (kFlagTuiClient | kFlagTuiServer)) ensure_tui_gates();

  // With every flag set, five places go to the fixed names, which leaves two for the entries of
  // tui_server_cap_list ahead of its null name.
  cap_list_entry wanted[7];
  unsigned n = 0;
  if (ta_flags & kFlagTuiClient) {
    wanted[n++] = {"tui_notice_c", 0};
    wanted[n++] = {"tui_display_c", 0};
  }
  if (ta_flags & kFlagTuiServer)
    for (cap_list_entry const *e = tui_server_cap_list; e->name; ++e) wanted[n++] = *e;
  if (ta_flags & kFlagMemoryClientNs) wanted[n++] = {"memory_client_ns", 0};
  if (ta_flags & kFlagSem) wanted[n++] = {"TZ_sem", 0};
  if (ta_flags & kFlagVfs) wanted[n++] = {"TZ_vfs", 0};
  // Checked before the copy, so on -1 the block stays zeroed.
  if (n > kFlagCapsBlock) {
    ZTA_LOADER_ERR("ta_flags 0x%x ask for %u capabilities, at most %u\n", ta_flags, n,
                   static_cast<unsigned>(kFlagCapsBlock));
    return -1;
  }
  // Entries from n on keep the zeros set above. Flags 0x3000000 give TZ_sem, then TZ_vfs, and
  // return 2.
  memcpy(block, wanted, n * sizeof(cap_list_entry));
  qv_pf_log_msg(ZTA_LOG_DEBUG, "return %d cap for TA\n", static_cast<int>(n));
  return static_cast<int>(n);
}

}  // namespace ZtaLoader
