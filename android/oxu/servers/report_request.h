// The request of the exception report connection: one oxd_cmd_record, the
// process name for classes 4, 8 and 1002, and for class 4 of kind 11 a
// second record and the crash trace.
#ifndef OXU_REPORT_REQUEST_H_
#define OXU_REPORT_REQUEST_H_

#include <cstdint>
#include <string>

#include "oxd_cmd_record.h"

inline constexpr uint32_t kProcessNameMax = 128;
inline constexpr uint32_t kCrashTraceMax = 32768;

struct ReportRequest {
  oxd_cmd_record cmd = {};
  std::string process_name;  // classes 4, 8, 1002
  std::string crash_trace;   // class 4, kind 11
};

// True for the classes whose request carries a process name.
bool ReportCarriesProcessName(uint32_t exp_class);

// Reads one request from connection, each piece within seconds and all of
// it within the client session's deadline (client_session.h). False
// (having logged why) when a piece is missing, short or too long; the
// connection is then closed without a reply.
bool ReadReportRequest(int connection, int seconds, ReportRequest* request);

#endif  // OXU_REPORT_REQUEST_H_
