// For tests: the launcher configuration of a TEE around the real gate: the
// secure monitor and normal-world driver simulators, the key server, the
// semaphore, memory and interrupt services. It defines the gates a client
// task is given by name: "vfs" (TZ_vfs), "ree" (TZ_reetime), "msg"
// (TZ_msg), "drm" (TZ_drm_int), "sem" (TZ_sem), "mcns"
// (memory_client_ns), "ctl" (nw_control), "key" (TZ_key) and "loader"
// (the gate's "zta_loader", given only with with_loader).
#pragma once

#include <errno.h>
#include <l4/host/phys_mem.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace nw_test {

// The simulated physical memory, with the agent's file page as
// normal-world memory when a page is given. True when both are there (also
// when an earlier test made them).
inline bool add_normal_world_memory(uint64_t page_pa = 0, uint64_t page_size = 0) {
  int r = L4Re::Host::phys_mem_create();
  if (r != 0 && r != -EEXIST) return false;
  if (!page_size) return true;
  r = L4Re::Host::phys_mem_add(page_pa, page_size, L4Re::Host::World::Normal);
  return r == 0 || r == -EEXIST;
}

struct Gate_world {
  // Programs.
  std::string gate, seckey, monitor, driver, icu, tz_sem, memory_client;
  // The normal world: its folder and the agent's file page.
  std::string root;
  uint64_t page_pa = 0, page_size = 0;
  bool announced = true;
  // The monitor's record of calls, and its further arguments.
  std::string record;
  std::string monitor_args;
  uint64_t queue_pa = 0x48000000, queue_size = 0x3000, key_pa = 0x47000000;
  unsigned irq = 42;
  uint64_t capacity = 0;  // entries per queue; 0: as many as fit
  std::string driver_args;  // further arguments of nw_driver (its RPMB device)
  // Start-up phases: lines of tasks the caller adds, and the time-out.
  std::vector<std::string> phase1, phase0;
  long phase_timeout_ms = 15000;
  // The gate gets "zta_loader" (the gate "loader"); someone must serve it.
  bool with_loader = false;
  // Extra settings of the gate and of the driver ("KEY=VALUE").
  std::vector<std::string> gate_settings = {"QVGATE_FAST_YIELD_MS=20"};
  std::vector<std::string> driver_settings;

  std::string config() const {
    std::string c =
        "gate smc\ngate ev\ngate icu\ngate sem\ngate semf\ngate mc\ngate mcns\ngate vfs\ngate ree\ngate msg\n"
        "gate drm\ngate key\ngate devinf\ngate crypto\ngate ctl\ngate loader\n"
        "monitor smc\nmarkers msg\nphase-timeout " +
        std::to_string(phase_timeout_ms) + "\n";
    c += "task mon " + monitor + " " + record + " queue=" + std::to_string(queue_pa) + "," +
         std::to_string(queue_size) + " keypage=" + std::to_string(key_pa) + " irq=" + std::to_string(irq) +
         (monitor_args.empty() ? "" : " " + monitor_args) +
         "\ncap mon secure_monitor smc server\ncap mon nw_events ev\n";
    c += "task icud " + icu + "\ncap icud icu icu server\n";
    c += "task semd " + tz_sem + "\ncap semd TZ_sem sem server\ncap semd TZ_sem_files semf server\n";
    c += "task mc " + memory_client + "\ncap mc memory_client mc server\n";
    c += "task mcns " + memory_client + " ns\ncap mcns memory_client_ns mcns server\n";
    c += "task keyd " + seckey +
         "\ncap keyd TZ_key key server\ncap keyd TZ_devinf devinf server\ncap keyd TZ_crypto crypto server\n"
         "cap keyd TZ_vfs vfs\ncap keyd TZ_sem sem\ncap keyd memory_client mc\ncap keyd memory_client_ns mcns\n";
    c += "task gate " + gate +
         "\ngoon gate\ncap gate TZ_vfs vfs server\ncap gate TZ_sem_files semf\ncap gate TZ_msg msg server\ncap gate TZ_drm_int drm server\n"
         "cap gate TZ_reetime ree server\ncap gate TZ_key key\ncap gate icu icu\ncap gate memory_client mc\n"
         "cap gate memory_client_ns mcns\n";
    if (with_loader) c += "cap gate zta_loader loader\n";
    for (auto const &s : gate_settings) c += "set gate " + s + "\n";
    c += "task nw " + driver + " " + root + " " + std::to_string(page_pa) + " " + std::to_string(page_size) + " " +
         std::to_string(queue_pa) + " " + std::to_string(queue_size) + " " + std::to_string(irq) +
         (announced ? " announced" : "") + (capacity ? " capacity=" + std::to_string(capacity) : "") +
         (driver_args.empty() ? "" : " " + driver_args) + "\ncap nw nw_events ev server\ncap nw nw_control ctl server\ncap nw icu icu\n";
    for (auto const &s : driver_settings) c += "set nw " + s + "\n";
    for (auto const &l : phase1) c += l + "\n";
    for (auto const &l : phase0) c += l + "\n";
    return c;
  }

  // The tasks that serve for ever, to stop at the end of a run.
  static std::vector<std::string> services() { return {"mon", "icud", "semd", "mc", "mcns", "keyd", "gate", "nw"}; }
};

}  // namespace nw_test
