// A task for the gate tests:
//   ready   waits until the normal world's driver has brought the TEE up
// Ends with 0, or the number of the failed check.
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <nw_control_protocol.h>

#include <cstring>
#include <initializer_list>

namespace {

bool control(std::initializer_list<l4_uint32_t> words) {
  l4_utcb_t *u = l4_utcb();
  unsigned n = 0;
  for (l4_uint32_t w : words) u->mrs.mr[n++] = w;
  l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("nw_control"), u, l4_msgtag(0, n, 0, 0), L4_IPC_NEVER);
  return !l4_msgtag_has_error(t) && l4_msgtag_label(t) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && !std::strcmp(argv[1], "ready")) return control({NW_CTL_WAIT_READY}) ? 0 : 1;
  return 64;
}
