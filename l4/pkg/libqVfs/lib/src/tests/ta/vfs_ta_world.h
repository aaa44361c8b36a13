// The world of the TA test and the TA benchmark: the end-to-end world of
// the loader's tests (real gate, loader, rom server) with qVsst in the
// first phase serving "sst_dyn_creat", so the loader gets the TA its own
// file partition (named by its UUID) on the real road. The table holds the
// binding table and RPMB pool rows the per-TA partitions need, and one
// table partition "sst_client". The including target names the programs
// (ZTA_E2E_*, QVSST).
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "e2e_world.h"

namespace vfs_ta {

// The configuration; the caller appends its client task. dir is the
// folder zta_e2e::prepare made.
inline std::string config(std::string const &dir) {
  nw_test::Gate_world w = zta_e2e::world(dir);
  std::string &zl = w.phase0[0];
  // TZ_vfs as the device's loader holds it: for TAs whose record asks for it.
  zl.insert(zl.find("phase 0 zl"), "cap zl sst_dyn_creat dyn\ncap zl TZ_vfs vfs\n");
  w.phase1 = {"task sst " QVSST "\nset sst SST_PARTITION_TABLE=" + dir +
              "/partitions.tbl\ncap sst TZ_msg msg\ncap sst TZ_vfs vfs\ncap sst TZ_sem sem\n"
              "cap sst memory_client_ns mcns\ncap sst TZ_key key\ncap sst sst_client part server\n"
              "cap sst sst_dyn_creat dyn server\nphase 1 sst"};
  std::ofstream(dir + "/partitions.tbl")
      << "sst_client vfs 100 0 0 rw\nl1_sst_mgr rpmb 100 0 33 rw\nl1_tee_dynamic rpmb 100 3300 400 rw\n";
  std::string vsk = dir + "/root/data/vendor/vsk";
  std::string cmd = "mkdir -p '" + vsk + "'";
  if (system(cmd.c_str()) != 0) return "";
  return "gate part\ngate dyn\ngate ssv\n" + zta_e2e::config(w);
}

inline std::vector<std::string> services() {
  auto s = zta_e2e::services();
  s.push_back("sst");
  return s;
}

}  // namespace vfs_ta
