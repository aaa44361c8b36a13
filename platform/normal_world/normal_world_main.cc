// normal_world ROOT PA SIZE [announced]
// The gate's TZ_vfs and TZ_reetime services together with the normal-world
// agent behind them. The agent's file page is [PA, PA + SIZE) of the
// simulated physical memory (a normal-world range the starter registered;
// SIZE 0 for none);
// file requests are carried out inside the folder ROOT. With "announced"
// the page is announced from the start, otherwise on the control gate.
// Each service runs in its own thread, as in the gate; a capability that
// is missing leaves its service out.
#include <fcntl.h>
#include <l4/host/phys_mem.h>
#include <l4/re/env.h>
#include <l4/re/util/object_registry>
#include <vfs_shm_request.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "control_service.h"
#include "file_agent.h"
#include "reetime_service.h"
#include "vfs_service.h"

namespace {

bool has_cap(char const *name) { return l4_is_valid_cap(l4re_env_get_cap(name)); }

// Serves one object on the calling thread, for ever.
void serve(L4::Server_object *o, char const *name) {
  L4Re::Util::Registry_server<> srv;
  if (!srv.registry()->register_obj(o, name).is_valid()) {
    std::fprintf(stderr, "normal_world: cannot serve %s\n", name);
    std::exit(1);
  }
  srv.loop();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: normal_world ROOT PA SIZE [announced]\n");
    return 2;
  }
  static nw::State state;
  state.page_pa = std::strtoull(argv[2], nullptr, 0);
  state.page_size = std::strtoull(argv[3], nullptr, 0);
  state.announced_size = uint32_t(state.page_size);
  state.announced = argc > 4 && !std::strcmp(argv[4], "announced");
  int root = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // SIZE 0: no file page (a run for the clock only).
  uint8_t *page = nullptr;
  if (state.page_size) page = static_cast<uint8_t *>(L4Re::Host::phys_mem_map(state.page_pa, state.page_size));
  if (root < 0 || (state.page_size && !page)) {
    std::fprintf(stderr, "normal_world: no folder %s or no page at %s\n", argv[1], argv[2]);
    return 1;
  }
  static nw::File_agent agent(root, page, state.page_size);
  static nw::Vfs_service vfs(&state, &agent);
  static nw::Reetime_service reetime(&state);
  static nw::Control_service control(&state);

  std::vector<std::thread> threads;
  if (has_cap("TZ_vfs")) threads.emplace_back(serve, &vfs, "TZ_vfs");
  if (has_cap("TZ_reetime")) threads.emplace_back(serve, &reetime, "TZ_reetime");
  if (has_cap("nw_control")) serve(&control, "nw_control");
  for (auto &t : threads) t.join();
  return 0;
}
