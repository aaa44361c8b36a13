// qVsst: the TEE's secure storage server.
#include "sst_key_service.h"
#include "sst_startup.h"

int main() {
  static sst::Libkey_source keys;
  sst::Server_state &s = sst::server_state();
  s.keys = &keys;
  int r = sst::sst_start(s);
  if (r != 0) return r;
  sst::sst_serve(s);
}
