// The temporary-folder cleaner: once the data partition is ready, removes
// the temporary folder left by an earlier run, unless an exception is being
// handled right now.
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "liboxd.h"
#include "oxd_log.h"
#include "oxd_rtt_record.h"
#include "oxd_settings.h"
#include "package_hold.h"
#include "package_open.h"

void* delete_temp_folder(void*) {
  while (oxd_wait_decrypt() != 0) sleep(2);
  uint8_t running[4 * OXD_RTT_WORKER_ENTRY_SIZE] = {};
  if (oxu_exception_running_64(running) < 0) {
    OXD_LOGE("%s: Error: Can't get running exception ", "delete_temp_folder");
    return nullptr;
  }
  bool busy = false;
  for (int i = 0; i < 4; ++i) {
    oxd_rtt_worker_entry entry;
    oxd_rtt_decode_worker_entry(running + i * OXD_RTT_WORKER_ENTRY_SIZE, &entry);
    if (entry.worker_pid > 0) {
      OXD_LOGI("debuggerd64: %d is handling exception, skip deleting temp files\n",
               entry.worker_pid);
      busy = true;
    }
  }
  const std::string& temp = oxd_exception_folders().temp;
  // A worker may start after the check above: packages it holds are kept.
  if (!busy && !temp.empty()) {
    if (oxd_remove_unheld_packages(temp)) {
      OXD_LOGD("%s: %s removed", "delete_temp_folder", temp.c_str());
    } else {
      OXD_LOGI("%s: %s kept packages in use", "delete_temp_folder", temp.c_str());
    }
  }
  return nullptr;
}
