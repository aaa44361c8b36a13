// The configuration, report and broadcast servers are not in this build:
// their generators are absent, as a server that fails to be created is.
#include "oxd_log.h"
#include "report_generator.h"

oxd_report_generator* broadcast_create_generator() {
  OXD_LOGW("broadcast server not available in this build");
  return nullptr;
}
