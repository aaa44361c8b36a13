// memory_client [ns]: serves "memory_client", or with ns "memory_client_ns".
#include <l4/re/util/object_registry>

#include <cstdio>
#include <cstring>

#include "memory_service.h"

int main(int argc, char **argv) {
  // Only an exact "ns" as the first argument restricts the service; anything else leaves ns_
  // false, and request then skips its ownership check.
  bool ns = argc > 1 && !std::strcmp(argv[1], "ns");
  char const *name = ns ? "memory_client_ns" : "memory_client";
  static memsvc::Memory_service service(ns);
  L4Re::Util::Registry_server<> srv;
  if (!srv.registry()->register_obj(&service, name).is_valid()) {
    std::fprintf(stderr, "%s: no capability to serve\n", name);
    return 1;
  }
  srv.loop();
}
