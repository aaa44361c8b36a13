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

void copy_slog(int) { Missing("copy_slog"); }

void* create_data_oxu_exp(void*) {
  Missing("create_data_oxu_exp");
  return nullptr;
}

