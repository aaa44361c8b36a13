// A task for the gate tests:
//   ready      waits until the normal world's driver has brought the TEE up
//   announce   announces itself as a started core service (libmsg)
//   pass WORD  has TZ_msg pass WORD to the gate's main thread
//   silent     never announces itself; waits to be stopped
// Ends with 0, or the number of the failed check.
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <libmsg.h>
#include <nw_control_protocol.h>
#include <tz_msg_protocol.h>
#include <unistd.h>

#include <cstdlib>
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
  if (argc >= 2 && !std::strcmp(argv[1], "announce")) return send_msg_2_reeagent(1, 0) == 0 ? 0 : 2;
  if (argc >= 3 && !std::strcmp(argv[1], "pass")) {
    l4_utcb_t *u = l4_utcb();
    u->mrs.mr[0] = TZ_MSG_OP_PASS_WORD;
    u->mrs.mr[1] = l4_uint32_t(std::strtoul(argv[2], nullptr, 0));
    l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("TZ_msg"), u, l4_msgtag(0, 2, 0, 0), L4_IPC_NEVER);
    return t.has_error() ? 3 : 0;
  }
  if (argc >= 2 && !std::strcmp(argv[1], "silent")) {
    sleep(120);
    return 4;
  }
  return 64;
}
