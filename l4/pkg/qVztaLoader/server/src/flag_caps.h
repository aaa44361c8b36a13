// Capabilities a TA receives by its ta_flags, and the trusted-UI gates they
// may name.
#pragma once

#include <l4/sys/types.h>
#include <stdint.h>

#include "cap_tables.h"

namespace ZtaLoader {

// Fills the five-entry block from ta_flags (zeroed first). Returns the
// number of entries, or -1 (logged) when the flags ask for more than the
// block holds: the launch is then refused, and nothing is written past the
// block. A null block does nothing but log the flags. Creates the shared
// trusted-UI gates when bit 28 or 29 asks for them.
int collect_flag_caps(cap_list_entry block[kFlagCapsBlock], uint32_t ta_flags);

// The shared trusted-UI gates (invalid until created). Created once for the
// life of the loader, however many launches ask at the same time; false
// when they could not be created (then a later call tries again).
bool ensure_tui_gates();
l4_cap_idx_t tui_notice_gate();
l4_cap_idx_t tui_display_gate();

}  // namespace ZtaLoader
