// qVztaLoader: serves "tee_server_s" in the main thread and client requests
// in four handler threads.
#include <l4/re/env>
#include <l4/re/l4aux.h>
#include <l4/re/util/object_registry>

#include "libmsg.h"
#include "loader_log.h"
#include "qv_pf_mm.h"
#include "session_layer.h"
#include "shm_pool.h"
#include "zta_loader_server.h"
#include "zta_service_manager.h"

int main() {
  // The program loader needs the loader's own auxiliary block later.
  if (!l4re_aux()) {
    ZTA_LOADER_ERR("l4re_aux not found\n");
    return -L4_ENOENT;
  }

  static shm_pool pool(qv_pf_mm_map_ns);
  static Zta_service_manager handlers(pool);
  int r = handlers.start_handlers(Zta_service_manager::kHandlers);
  if (r != 0) {
    ZTA_LOADER_ERR("failed (0x%x) to initialize Zta_service_manager\n", r);
    return -1;
  }

  // Tells the gate's start-up that the loader is up; start-up goes on
  // whatever the answer.
  send_msg_2_reeagent(1, 0);

  client_context *ctx = nullptr;
  r = create_client_context(&ctx);
  if (r != 0) {
    ZTA_LOADER_ERR("failed (0x%x) to initialize context\n", r);
    return r;
  }
  handlers.set_context(ctx);

  static Zta_loader_server loader_server(pool, &handlers);
  L4Re::Util::Registry_server<> server;
  if (!server.registry()->register_obj(&loader_server, "tee_server_s").is_valid()) {
    ZTA_LOADER_ERR("Cannot register zta loader server object\n");
    return -1;
  }
  server.loop();
}
