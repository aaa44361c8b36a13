// The temporary-folder cleaner: once the data partition is ready, removes
// what an earlier run, or a worker that was killed, left in the temporary
// folder. It does not wait for the workers: every package folder in use is
// held by its worker from its creation on (package_hold.h), so what no
// process holds is a leftover, and a package in use is kept.
#include "temp_folder_cleaner.h"

#include <unistd.h>

#include "helper_process.h"
#include "liboxd.h"
#include "oxd_log.h"
#include "oxd_settings.h"
#include "package_hold.h"
#include "package_open.h"

namespace {

// The running cleaner (the daemon's own record; the loop is its one thread).
pid_t g_cleaner = -1;
bool g_again = false;

}  // namespace

void* delete_temp_folder(void*) {
  while (oxd_wait_decrypt() != 0) sleep(2);
  const std::string& temp = oxd_exception_folders().temp;
  if (temp.empty()) return nullptr;
  if (oxd_remove_unheld_packages(temp)) {
    OXD_LOGI("%s: %s removed", "delete_temp_folder", temp.c_str());
  } else {
    OXD_LOGI("%s: %s kept packages in use", "delete_temp_folder", temp.c_str());
  }
  return nullptr;
}

void oxd_start_temp_cleaner() {
  if (g_cleaner > 0) {
    g_again = true;
    return;
  }
  g_again = false;
  g_cleaner = oxd_start_helper("delete_temp_folder pthread_create fail\n",
                               [] { delete_temp_folder(nullptr); });
}

void oxd_temp_cleaner_reaped(pid_t pid) {
  if (pid != g_cleaner) return;
  g_cleaner = -1;
  if (g_again) oxd_start_temp_cleaner();
}
