// Stand-ins for the parts of the daemon not in this build. Each says that
// it did nothing, so a reader of the log is not misled, and answers what
// its callers treat as a failure or as "no opinion".
#include "pending_parts.h"

#include <unistd.h>

#include <cstdio>

#include "oxd_log.h"

namespace {

void Missing(const char* what) { OXD_LOGW("%s: not available in this build", what); }

}  // namespace

const char* get_msg_exp_name(uint32_t kind) {
  switch (kind) {
    case 11:
      return "FATAL";
    case 12:
      return "Exception";
    case 13:
      return "Warning";
    case 14:
      return "DB dump";
    default:
      return "UNKNOWN";
  }
}

void pre_dump_hang_info() { OXD_LOGW("hang pre-dump requested; not available in this build"); }

void pre_dump_log_file() { Missing("pre_dump_log_file"); }

void copy_data_to_vendor() { Missing("copy_data_to_vendor"); }

void copy_slog(int) { Missing("copy_slog"); }

void* create_data_oxu_exp(void*) {
  Missing("create_data_oxu_exp");
  return nullptr;
}

int send_service(const std::string& text) {
  OXD_LOGW("send_service(%s): not available in this build", text.c_str());
  return -1;
}

void oxd_set_vendor_prop(const char*) { Missing("oxd_set_vendor_prop"); }

void oxu_callback_to_client() { Missing("oxu_callback_to_client"); }

int oxd_is_untrusted_label(int) {
  Missing("oxd_is_untrusted_label");
  return 0;
}

void change_mode_for_security(const char*, mode_t) { Missing("change_mode_for_security"); }
