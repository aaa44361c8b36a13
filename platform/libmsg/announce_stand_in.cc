// announce_stand_in NAME
// Stands in for a TEE server that is not built yet (the security
// manager, the storage server) in the init task's start-up
// phases: announces itself as that server would once it has started, then
// serves nothing and waits to be stopped. Each real server replaces its
// stand-in in the configuration.
#include <l4/sys/ipc.h>

#include <cstdio>

#include "libmsg.h"

int main(int argc, char **argv) {
  char const *name = argc > 1 ? argv[1] : "server";
  int r = send_msg_2_reeagent(1, 0);
  std::printf("%s stand-in: announced (%d)\n", name, r);
  std::fflush(stdout);
  if (r != 0) return 1;
  for (;;) l4_ipc_sleep(L4_IPC_NEVER);
}
