// The temporary-folder cleaner: once the data partition is ready, removes
// once what an earlier run left in the temporary folder. It does not wait
// for the workers: every package folder in use is held by its worker from
// its creation on (package_hold.h), so what no process holds is a leftover,
// and a package in use is kept.
#include <unistd.h>

#include "liboxd.h"
#include "oxd_log.h"
#include "oxd_settings.h"
#include "package_hold.h"
#include "package_open.h"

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
