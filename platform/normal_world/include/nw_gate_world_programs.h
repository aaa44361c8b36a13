// For tests whose target names the world's programs through
// qv_test_programs (QVGATE, QVSECKEY, MONITOR_SIM, NW_DRIVER, ICU, TZ_SEM,
// MEMORY_CLIENT): a Gate_world with this build's programs.
#pragma once

#include <stdint.h>

#include <string>

#include "nw_gate_world.h"

namespace nw_test {

// The world around the real gate: the normal world's folder root, the
// monitor's record file and the agent's file page.
inline Gate_world gate_world_of_this_build(std::string const &root, std::string const &record,
                                           uint64_t page_pa = 0, uint64_t page_size = 0) {
  Gate_world w;
  w.gate = QVGATE;
  w.seckey = QVSECKEY;
  w.monitor = MONITOR_SIM;
  w.driver = NW_DRIVER;
  w.icu = ICU;
  w.tz_sem = TZ_SEM;
  w.memory_client = MEMORY_CLIENT;
  w.root = root;
  w.record = record;
  w.page_pa = page_pa;
  w.page_size = page_size;
  return w;
}

}  // namespace nw_test
