/*
 * Runs the daemon, or with --reinit as the first argument only makes the reinit request and exits
 * with its result.
 */
#include <cstring>
#include <ctime>

#include "daemon_signals.h"
#include "event_loop.h"
#include "liboxd.h"
#include "oxd_log.h"
#include "oxd_settings.h"
#include "sched_policy.h"

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "--reinit") == 0) return rtt_oxu_reinit(0);
  // The loop's every wait includes the wake pipe.
  if (!oxd_install_signal_handlers()) {
    OXD_LOGE("%s: cannot create the wake pipe", "main");
    return 1;
  }
  tzset();
  is_mp();
  oxd_update_log_status();
  oxd_apply_sched_policy();
  oxd_main();
}
