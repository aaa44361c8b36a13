// qVSecManager: verifies TA images for the loader through its service VSD.
//   qVSecManager START_ARG   (6: system TAs under /system, else /vendor)
#include <l4/sys/ipc.h>
#include <pthread.h>
#include <stdlib.h>

#include "libmsg.h"
#include "sec_log.h"
#include "sec_ta_managers.h"
#include "verify_namespace.h"

namespace {

void *serve(void *arg) { pthread_exit(start_verify_server(arg)); }

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    SEC_LOG_INFO(5, "Wrong argument count: %d, please check!\n", argc);
    return -1;
  }
  g_sec_start_arg = atoi(argv[1]);
  pthread_t server;
  if (pthread_create(&server, nullptr, serve, nullptr) != 0) SEC_LOG_INFO(5, "failed to start verify server\n");
  // The gate's start-up goes on whatever the answer.
  send_msg_2_reeagent(1, 0);
  for (;;) l4_ipc_sleep(L4_IPC_NEVER);
}
