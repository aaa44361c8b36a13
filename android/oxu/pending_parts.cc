// Placeholders for the settings, package and pre-dump parts of the daemon
// that are not in this build yet. Each says once that it did nothing, so a
// reader of the log is not misled.
#include "pending_parts.h"

#include <unistd.h>

#include "oxd_log.h"

void oxd_update_log_status() {}

void init_oxd_setting() { OXD_LOGW("settings: configuration file not applied in this build"); }

void reinit_oxd_setting() {}

void prop_change() {}

void oxd_copy_file_from_tmpfs() {}

void pre_dump_hang_info() { OXD_LOGW("hang pre-dump requested; not available in this build"); }

void handle_request(int connection) {
  OXD_LOGW("handle_request(%d): native crash sessions not available in this build", connection);
  close(connection);
}
