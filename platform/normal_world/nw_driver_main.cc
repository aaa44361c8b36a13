// nw_driver ROOT PA SIZE QUEUE_PA QUEUE_SIZE IRQ [announced] [capacity=N]
//           [rpmb=DIR] [rpmb-nodes=rpmb0,emmcrpmb0] [rpmb-blocks=N] [rpmb-max=N]
// The normal world with its TEE driver, for runs with the real gate: the
// agent works in ROOT and in its file page [PA, PA + SIZE) as in the
// stand-in; the driver maps the gate's queue area [QUEUE_PA, QUEUE_PA +
// QUEUE_SIZE) when the monitor says the core TEE starts, writes the queue
// headers (N entries each, default as many as fit), announces the file
// page with command 0x41 sub-command 8 when "announced" is given, and
// sends command 0x42. The gate's interrupt is line IRQ of "icu".
// Serves "nw_events" (the monitor's news) and "nw_control" (tests).
#include <fcntl.h>
#include <l4/host/phys_mem.h>
#include <l4/re/env.h>
#include <l4/re/util/object_registry>
#include <l4/sys/ipc.h>
#include <l4/sys/ipc_gate.h>
#include <pthread-l4.h>
#include <smc_ids.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "client_messages.h"
#include "driver_control.h"
#include "file_agent.h"
#include "give_up_setting.h"
#include "nq_driver.h"
#include "nw_state.h"
#include "rpmb_emulator.h"

namespace {

constexpr long kBootWaitMs = 3600000;  // the core-TEE phase may take long

struct Args {
  uint64_t queue_pa = 0, queue_size = 0, capacity = 0;
  unsigned irq = 0;
  bool announced = false;
  // The RPMB device: its folder, which nodes are there, its size and the
  // blocks of one write.
  std::string rpmb_dir;
  bool rpmb0 = true, emmcrpmb0 = true;
  uint32_t rpmb_blocks = 16384, rpmb_max = 2;
};

// Brings the TEE up: queue headers, the page announcement, command 0x42.
void core_tee_start(nw::State *s, nw::Nq_driver *d, Args const &a) {
  auto *area = static_cast<uint8_t *>(L4Re::Host::phys_mem_map(a.queue_pa, a.queue_size));
  if (!area) {
    std::fprintf(stderr, "nw_driver: cannot map the queue area\n");
    return;
  }
  d->set_up(area, a.queue_size, a.capacity);
  std::thread([s, d, a] {
    if (a.announced && !nw::announce_page(s, d, 0, kBootWaitMs)) {
      std::fprintf(stderr, "nw_driver: the page announcement came not back\n");
      return;
    }
    nq_entry go{};
    go.command = NQ_CORE_TEE_GO;
    if (d->request(go, nullptr, kBootWaitMs)) d->set_ready();
  }).detach();
}

// The monitor's news: notify and core TEE start.
[[noreturn]] void serve_events(nw::State *s, nw::Nq_driver *d, Args a) {
  l4_cap_idx_t gate = l4re_env_get_cap("nw_events");
  if (l4_is_invalid_cap(gate) || l4_error(l4_ipc_gate_bind_thread(gate, pthread_getl4cap(pthread_self()), 0x10)) < 0) {
    std::fprintf(stderr, "nw_driver: cannot serve nw_events\n");
    std::exit(1);
  }
  for (;;) {
    l4_umword_t label = 0;
    l4_msgtag_t t = l4_ipc_wait(l4_utcb(), &label, L4_IPC_NEVER);
    if (t.has_error() || t.words() < 1) continue;
    uint32_t fid = uint32_t(l4_utcb_mr()->mr[0]);
    if (fid == SMC_NQ_NOTIFY)
      d->notify();
    else if (fid == SMC_CORE_TEE_START && !d->is_set_up())
      core_tee_start(s, d, a);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: nw_driver ROOT PA SIZE QUEUE_PA QUEUE_SIZE IRQ [announced] [capacity=N]\n");
    return 2;
  }
  static nw::State state;
  state.page_pa = std::strtoull(argv[2], nullptr, 0);
  state.page_size = std::strtoull(argv[3], nullptr, 0);
  state.announced_size = uint32_t(state.page_size);
  Args a;
  a.queue_pa = std::strtoull(argv[4], nullptr, 0);
  a.queue_size = std::strtoull(argv[5], nullptr, 0);
  a.irq = unsigned(std::strtoul(argv[6], nullptr, 0));
  for (int i = 7; i < argc; ++i) {
    if (!std::strcmp(argv[i], "announced"))
      a.announced = true;
    else if (!std::strncmp(argv[i], "capacity=", 9))
      a.capacity = std::strtoull(argv[i] + 9, nullptr, 0);
    else if (!std::strncmp(argv[i], "rpmb=", 5))
      a.rpmb_dir = argv[i] + 5;
    else if (!std::strncmp(argv[i], "rpmb-nodes=", 11)) {
      std::string n = std::string(",") + (argv[i] + 11) + ",";
      a.rpmb0 = n.find(",rpmb0,") != std::string::npos;
      a.emmcrpmb0 = n.find(",emmcrpmb0,") != std::string::npos;
    } else if (!std::strncmp(argv[i], "rpmb-blocks=", 12))
      a.rpmb_blocks = uint32_t(std::strtoul(argv[i] + 12, nullptr, 0));
    else if (!std::strncmp(argv[i], "rpmb-max=", 9))
      a.rpmb_max = uint32_t(std::strtoul(argv[i] + 9, nullptr, 0));
  }
  if (a.rpmb_blocks == 0 || a.rpmb_blocks > 65536 || a.rpmb_max == 0 || a.rpmb_max > 128) {
    std::fprintf(stderr, "nw_driver: rpmb-blocks must be 1-65536 and rpmb-max 1-128\n");
    return 2;
  }
  int root = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  uint8_t *page = nullptr;
  // The agent's page is the normal world's own memory: registered here
  // unless the starter did so already.
  if (state.page_size) L4Re::Host::phys_mem_add(state.page_pa, state.page_size, L4Re::Host::World::Normal);
  if (state.page_size) page = static_cast<uint8_t *>(L4Re::Host::phys_mem_map(state.page_pa, state.page_size));
  l4_cap_idx_t icu = l4re_env_get_cap("icu");
  if (root < 0 || (state.page_size && !page) || l4_is_invalid_cap(icu)) {
    std::fprintf(stderr, "nw_driver: no folder %s, no page at %s or no icu\n", argv[1], argv[2]);
    return 1;
  }
  static nw::File_agent agent(root, page, state.page_size);
  static std::unique_ptr<nw::Rpmb_emulator> rpmb;
  if (!a.rpmb_dir.empty()) {
    rpmb = std::make_unique<nw::Rpmb_emulator>(a.rpmb_dir, a.rpmb_blocks, a.rpmb_max);
    agent.set_rpmb(rpmb.get(), a.rpmb0, a.emmcrpmb0);
    state.rpmb = rpmb.get();
  }
  static nw::Nq_driver driver(&state, &agent, icu, a.irq);
  nw::Retry_times times;
  std::string why;
  times.give_up_ms = give_up_ms_setting(&why);
  if (times.give_up_ms == 0) {
    std::fprintf(stderr, "nw_driver: %s\n", why.c_str());
    return 2;
  }
  static nw::Client_messages messages(
      nw::Carrier{[](nq_entry const &e, long timeout_ms) { return driver.post_request(e, timeout_ms); },
                  [](uint64_t handle, long timeout_ms) { return driver.wait_echo(handle, timeout_ms); },
                  [](uint64_t handle) { driver.give_up(handle); }},
      times);
  static nw::Driver_control control(&state, &driver, &messages);

  std::thread([] { driver.serve_agent_requests(); }).detach();
  std::thread([a] { serve_events(&state, &driver, a); }).detach();
  L4Re::Util::Registry_server<> srv;
  if (!srv.registry()->register_obj(&control, "nw_control").is_valid()) {
    std::fprintf(stderr, "nw_driver: cannot serve nw_control\n");
    return 1;
  }
  srv.loop();
}
