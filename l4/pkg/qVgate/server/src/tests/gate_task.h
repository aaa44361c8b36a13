// The gate's task as the gate tests' clients find it: the task of the
// launcher that started the client whose program is qVgate (itself or
// under the emulator). They stop it with qv_testing::stop_process.
#pragma once

#include <qv_testing/sibling_process.h>

namespace gate_task {

inline pid_t gate_pid() { return qv_testing::sibling_pid("qVgate"); }

}  // namespace gate_task
