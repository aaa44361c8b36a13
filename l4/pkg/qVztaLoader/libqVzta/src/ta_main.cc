// The process entry of every trusted application.
#include <l4/re/env>
#include <l4/sys/scheduler.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "qv_pf_log.h"
#include "ta_main_priv.h"
#include "trlog.h"
#include "zta_ta_service.h"

namespace {

// This TA always runs with a fixed priority and quantum.
constexpr TEE_UUID kFixedSchedUuid = {
    0x7c2e91d4, 0x05b6, 0x4a8f, {0x9e, 0x13, 0xd2, 0xa6, 0xb4, 0xc0, 0xe8, 0x57}};

// SA_NODEFER keeps SIGSEGV unblocked while ta_panic runs, which matters because that handler does
// not return: it serves requests until quit and then exits the process.
void install_crash_handler() {
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = ta_panic;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_NODEFER | SA_RESTART;
  sigaction(SIGSEGV, &sa, nullptr);
}

// A configured priority of 0 or 255 leaves the main thread's scheduling as it was, quantum
// included. The fixed UUID is tested first, so its 2 and 3000 apply whatever the flags hold.
void apply_scheduling(uint32_t flags) {
  unsigned prio = ta_cfg_priority(flags), quantum = ta_cfg_quantum(flags);
  if (memcmp(&zta_uuid, &kFixedSchedUuid, sizeof(zta_uuid)) == 0) {
    prio = 2;
    quantum = 3000;
  } else if (prio == 0 || prio == 255) {
    return;
  }
  l4_sched_param_t sp = l4_sched_param(prio, quantum);
  L4Re::Env const *e = L4Re::Env::env();
  l4_scheduler_run_thread_u(e->scheduler().cap(), e->main_thread().cap(), &sp, l4_utcb());
}

void apply_log_mode(uint32_t flags) {
  if (flags & TA_FLAG_NO_LOG_ENC) {
    __quiloft_disable_log_enc_flag |= 1;
    printf("[KELD] Current TA disable log enc\n");
  } else {
    printf("[KELD] Current TA enable log enc\n");
  }
  fflush(stdout);
}

}  // namespace

bool register_tee_server(Server &server, Zta_ctrl_obj *obj, char const *func) {
  if (server.registry()->register_obj(obj, "tee_server").is_valid()) return true;
  ZTA_LOG_ERR(func, "failed to get cap: %s\n", "tee_server");
  return false;
}

// The crash handler goes in first, so that a fault in a later step, TA_CreateEntryPoint among
// them, reaches ta_panic. The entry point runs before "tee_server" and the client gate are bound,
// so no request is served ahead of it.
int main(int, char **) {
  install_crash_handler();
  uint32_t flags = _ta_cfg ? _ta_cfg->ta_flags : 0;
  apply_scheduling(flags);
  apply_log_mode(flags);
  if (start_ta_service() != 0) {
    ZTA_LOG_ERR("main", "failed to create ta service\n");
    return -1;
  }
  Server server;
  // TEE_GetCallerInfo copies this record, so a call from within TA_CreateEntryPoint gets zeros.
  memset(&tee_secure_info, 0, sizeof(tee_secure_info));
  TA_CreateEntryPoint();
  Zta_ctrl_obj ctrl(&server, false);
  if (!register_tee_server(server, &ctrl, "main")) {
    ctrl.drop_shm();
    return -2;
  }
  // The gate the loader hands to the TAs it bridges to this one.
  L4::Cap<void> client = server.registry()->register_obj(ctrl.client_object());
  // A failure here is only logged: the loader can still reach the TA through "tee_server".
  if (client.is_valid())
    ctrl.set_client_gate(client);
  else
    ZTA_LOG_ERR("main", "failed to make the client gate\n");
  server.loop(L4::L4_ENOREPLY);
  TA_DestroyEntryPoint();
  ctrl.drop_shm();
  return kTaExitValue;
}
