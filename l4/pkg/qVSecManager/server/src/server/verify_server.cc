/*
 * Registers the VSD object and serves it on the calling thread; the object lives in this stack
 * frame while the loop runs.
 */
#include <l4/re/util/object_registry>
#include <pthread.h>

#include "sec_log.h"
#include "verify_namespace.h"

namespace {

constexpr char kModule[] = "verify_server";

}  // namespace

void *start_verify_server(void *) {
  Verify_namespace vsd;
  L4Re::Util::Registry_server<> server;
  if (!server.registry()->register_obj(&vsd, "VSD").is_valid()) {
    SEC_LOG_ERR(kModule, "failed to register verify namespace\n");
    return nullptr;
  }
  server.loop();
}
