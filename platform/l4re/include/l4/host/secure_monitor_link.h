// Where the VM objects of this task (and of every task it starts later) send
// the monitor calls the in-process table does not know: a gate served by
// the monitor task. The link travels to started tasks in the setting
// L4RE_SECURE_MONITOR (the gate's descriptor, not close-on-exec).
//
// The forwarded call (label L4RE_MONITOR_PROTO): word 0 the function
// identifier, words 1-7 its arguments. The monitor answers label 0 and the
// nine result words (word 0 the status).
#pragma once

#include <l4/sys/types.h>

enum : long { L4RE_MONITOR_PROTO = 0x4D4F };

namespace L4Re {
namespace Host {

// Takes the gate in this task's slot as the monitor link. 0 or -L4_EINVAL
// when the slot holds no gate.
long set_secure_monitor(l4_cap_idx_t gate);

}  // namespace Host
}  // namespace L4Re
