// The new TA's task on the host layer as the target of map_caps.
#pragma once

#include <l4/host/task_process.h>

#include "cap_push.h"

namespace ZtaLoader {

class Task_cap_target : public Cap_target {
 public:
  explicit Task_cap_target(L4Re::Host::Task_process &task) : task_(task) {}
  // Gates the TA serves go with the right to bind them; every other
  // capability only with the right to call it.
  long map(l4_cap_idx_t src, uint32_t dst_index, uint32_t map_flags) override;

 private:
  L4Re::Host::Task_process &task_;
};

}  // namespace ZtaLoader
