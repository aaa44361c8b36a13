/*
 * Maps loader capabilities into a new TA's task.
 */
#include "task_cap_target.h"

namespace ZtaLoader {

long Task_cap_target::map(l4_cap_idx_t src, uint32_t dst_index, uint32_t map_flags) {
  unsigned rights = (map_flags & kServedGate) ? L4_CAP_FPAGE_RWSD : L4_CAP_FPAGE_RWS;
  // The shift turns a capability index into the slot number.
  return task_.map_cap(src, dst_index >> L4_CAP_SHIFT, rights);
}

}  // namespace ZtaLoader
