/* Operations of the task protocol (-11) on a task capability. */
#pragma once

#include <l4/sys/ipc.h>

#ifdef __cplusplus
extern "C" {
#endif

enum L4_task_ops {
  L4_TASK_MAP_OP = 0,
  L4_TASK_UNMAP_OP = 1,
  L4_TASK_CAP_INFO_OP = 2,
  L4_TASK_LOG_ENCRYPT_OP = 62,
  L4_TASK_SET_LOG_KEY_OP = 63,
};

enum { L4_BASE_TASK_CAP = 1UL << L4_CAP_SHIFT };

l4_msgtag_t l4_task_unmap(l4_cap_idx_t task, l4_fpage_t fpage, l4_umword_t map_mask);
/* Reply label 1 when the selector names a capability, 0 when not. */
l4_msgtag_t l4_task_cap_valid(l4_cap_idx_t task, l4_cap_idx_t cap);
/* Reply label 1 when another live task still holds the object the selector
 * names (it was mapped on and not unmapped, and that task has not ended),
 * 0 when not. */
l4_msgtag_t l4_task_cap_has_child(l4_cap_idx_t task, l4_cap_idx_t cap);

#ifdef __cplusplus
}
#endif
