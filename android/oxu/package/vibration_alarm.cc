/*
 * Writes 300 to the duration node, then 1 to the state node on a 5.10 kernel and 1 to the activate
 * node; a write that fails ends the sequence, so the activate node is not touched after it.
 */
#include "vibration_alarm.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include <android-base/unique_fd.h>

#include "kernel_version.h"
#include "oxd_log.h"
#include "oxd_settings.h"

using android::base::unique_fd;

void alarm_vibrate() {
  int duration = g_oxd_setting.vibrator_fds[0];
  unique_fd opened;
  // A negative slot means no descriptor is held, so the node is opened for this call and closed on
  // return.
  if (duration < 0) {
    opened.reset(open("/sys/class/leds/vibrator/duration", O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (opened < 0) {
      OXD_LOGE("set vibrate_FD fail\n");
      return;
    }
    duration = opened.get();
  }
  ssize_t wrote = TEMP_FAILURE_RETRY(write(duration, "300", 3));
  if (wrote <= 0) return;
  char kernel[64] = {};
  current_load_kernel_version(kernel, sizeof(kernel));
  const int state = g_oxd_setting.vibrator_fds[2];
  if (strstr(kernel, "5.10") != nullptr && state >= 0) {
    wrote = TEMP_FAILURE_RETRY(write(state, "1", 1));
  }
  const int activate = g_oxd_setting.vibrator_fds[1];
  if (wrote > 0 && activate >= 0) TEMP_FAILURE_RETRY(write(activate, "1", 1));
}
