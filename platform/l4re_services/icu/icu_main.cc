// icu: the interrupt controller stand-in, served on "icu".
#include <l4/re/util/object_registry>

#include <cstdio>

#include "icu_server.h"

int main() {
  static icusvc::Icu_server icu;
  L4Re::Util::Registry_server<> srv;
  if (!srv.registry()->register_obj(&icu, "icu").is_valid() || !icu.arm()) {
    std::fprintf(stderr, "icu: no icu capability to serve\n");
    return 1;
  }
  srv.loop();
}
