/*
 * Reads a report request from the client connection piece by piece, where each record read decides
 * what follows: its arg and cmd tell whether more is expected, its len how long the next text is.
 * The first piece that fails ends the read, with errno describing the cause for the log line.
 */
#include "report_request.h"

#include <cerrno>
#include <cstring>

#include "client_session.h"
#include "critical_module.h"
#include "liboxd.h"
#include "listening_socket.h"
#include "oxd_log.h"

namespace {

// Reads exactly len bytes; a short read (the client closed early) fails.
bool ReadExactly(int connection, void* buf, size_t len, int seconds) {
  int got = oxd_read_within_ms(connection, buf, len, oxd_client_wait_ms(seconds * 1000));
  if (got == static_cast<int>(len)) return true;
  // A short read is not an error to the reader, so errno is set here; otherwise the caller would
  // log a leftover value. A negative result keeps the errno it came with.
  if (got >= 0) errno = EPIPE;
  return false;
}

bool ReadText(int connection, uint32_t len, uint32_t limit, int seconds, std::string* text) {
  // The length comes from the client, so it is checked before the buffer is sized from it. The
  // limit itself is allowed: for a process name 128 passes and 129 fails.
  if (len > limit) {
    errno = EMSGSIZE;
    return false;
  }
  text->assign(len, '\0');
  if (!ReadExactly(connection, text->data(), len, seconds)) return false;
  text->resize(strnlen(text->c_str(), len));  // a NUL inside ends the text
  return true;
}

}  // namespace

bool ReportCarriesProcessName(uint32_t exp_class) {
  return exp_class == 4 || exp_class == 8 || exp_class == 1002;
}

// After false, request may hold the pieces read before the failure, so use it only after true.
bool ReadReportRequest(int connection, int seconds, ReportRequest* request) {
  if (!ReadExactly(connection, &request->cmd, sizeof(request->cmd), seconds)) {
    OXD_LOGE("%s: read failed(%d), %s", "oxd_process_worker", errno, strerror(errno));
    return false;
  }
  OXD_LOGD("read success, handling msg (%s, %s)\n",
           oxu_oxd_get_cmd_type_name(static_cast<int>(request->cmd.cmd_type)),
           oxu_oxd_get_cmd_name(static_cast<int>(request->cmd.cmd)));
  const uint32_t exp_class = request->cmd.arg;
  if (!ReportCarriesProcessName(exp_class)) return true;
  if (!ReadText(connection, request->cmd.len, kProcessNameMax, seconds, &request->process_name)) {
    OXD_LOGE("%s: read processName failed(%d), %s", "oxd_process_worker", errno, strerror(errno));
    return false;
  }
  OXD_LOGD("read processName success [%s]\n", request->process_name.c_str());
  if (exp_class != 4 || request->cmd.cmd != kKindFatal) return true;
  // This overwrites the first record, so the caller finds the second one in cmd. The process name
  // had to be read before this, while len still gave its length; from here len is that of the
  // crash trace.
  if (!ReadExactly(connection, &request->cmd, sizeof(request->cmd), seconds)) {
    OXD_LOGE("%s: second read failed(%d), %s", "oxd_process_worker", errno, strerror(errno));
    return false;
  }
  if (!ReadText(connection, request->cmd.len, kCrashTraceMax, seconds, &request->crash_trace)) {
    OXD_LOGE("%s: read crashTrace failed(%d), %s", "oxd_process_worker", errno, strerror(errno));
    return false;
  }
  OXD_LOGD("read crashTrace success\n");
  return true;
}
