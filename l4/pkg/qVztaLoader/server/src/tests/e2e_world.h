// The TEE world the end-to-end test and the end-to-end benchmark boot: the
// real gate, the loader in phase 0 as the init configuration starts it (its
// build with the tests' table), and the rom server of the build's boot
// modules, the product's and the tests'. The including target names the
// programs through the ZTA_E2E_* definitions (qv_test_programs).
#ifndef ZTA_E2E_WORLD_H
#define ZTA_E2E_WORLD_H

#include <l4/host/phys_mem.h>
#include <nw_gate_world.h>
#include <nw_test_run.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace zta_e2e {

constexpr uint64_t kPage = 0x31000000;
constexpr uint64_t kPageSize = 0x100000;

// Physical memory, the emulator and the working folder (the task runtime
// names its interpreter "rom/libld-l4.so", which the emulator opens from
// there); a fresh folder with an empty root in *dir. False on failure.
inline bool prepare(std::string *dir) {
  if (!nw_test::add_normal_world_memory(kPage, kPageSize)) return false;
  nw_test::use_emulator(ZTA_E2E_EMULATOR);
  if (chdir(ZTA_E2E_ROM_DIR "/..") != 0) return false;
  char tmpl[] = "/tmp/zta_e2e_XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  *dir = tmpl;
  return mkdir((*dir + "/root").c_str(), 0755) == 0;
}

inline nw_test::Gate_world world(std::string const &dir) {
  nw_test::Gate_world w;
  w.gate = ZTA_E2E_GATE;
  w.seckey = ZTA_E2E_SECKEY;
  w.monitor = ZTA_E2E_MONITOR;
  w.driver = ZTA_E2E_DRIVER;
  w.icu = ZTA_E2E_ICU;
  w.tz_sem = ZTA_E2E_SEM;
  w.memory_client = ZTA_E2E_MEMORY_CLIENT;
  w.root = dir + "/root";
  w.page_pa = kPage;
  w.page_size = kPageSize;
  w.record = dir + "/monitor.record";
  w.with_loader = true;
  w.phase0 = {"task zl " ZTA_E2E_LOADER
              "\ncap zl TZ_msg msg\ncap zl tee_server_s loader server\ncap zl memory_client_ns mcns\n"
              "cap zl rom rom\ncap zl TZ_sem sem\nset zl L4RE_BOOT_FLAGS=0\nphase 0 zl"};
  return w;
}

// The configuration of the whole world; the caller appends its client task.
inline std::string config(nw_test::Gate_world const &w) {
  return "gate rom\ntask romd " ZTA_E2E_ROM_SERVER " " ZTA_E2E_ROM_DIR " " ZTA_E2E_TEST_ROM_DIR
         "\ncap romd rom rom server\n" +
         w.config();
}

// The security manager in phase 1, serving VSD with the kernel info page's
// policy word given, and the loader asking it for every TA that is not a
// built-in test image.
#ifdef ZTA_E2E_SECMGR
inline void add_security_manager(nw_test::Gate_world &w, std::string const &kip_policy) {
  w.phase1.push_back("gate vsd\ntask sm " ZTA_E2E_SECMGR
                     " 7\ncap sm TZ_msg msg\ncap sm TZ_vfs vfs\ncap sm TZ_sem sem\n"
                     "cap sm memory_client_ns mcns\ncap sm VSD vsd server\nset sm L4RE_KIP_POLICY=" +
                     kip_policy + "\nphase 1 sm");
  std::string &loader = w.phase0.front();
  loader.insert(loader.find("phase 0 zl"), "cap zl VSD vsd\n");
}
#endif

inline std::vector<std::string> services() {
  std::vector<std::string> s = nw_test::Gate_world::services();
  s.push_back("romd");
  s.push_back("zl");
  s.push_back("sm");
  return s;
}

}  // namespace zta_e2e

#endif
