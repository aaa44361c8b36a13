/*
 * Formats report lines and sends them to the file and, for the crashed thread, to the crash log
 * and a collecting string; it also looks up the build fingerprint. The destination depends on the
 * line's kind and on the two thread ids in log_t, which the caller keeps up to date.
 */
#include "tombstone_log.h"

#include <android/log.h>
#include <sys/system_properties.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "liboxd.h"

void _LOG(log_t* log, logtype type, const char* format, ...) {
  char buf[8192];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof(buf), format, args);
  va_end(args);
  size_t len = strlen(buf);
  if (len == 0) return;
  if (log->tfd != -1) TEMP_FAILURE_RETRY(write(log->tfd, buf, len));
  bool crash_kind = type == 0 || type == HEADER || type == REGISTERS || type == BACKTRACE;
  // Both ids must be set: two defaults of -1 would otherwise compare as equal and pass for the
  // crashed thread.
  if (crash_kind && log->crashed_tid != -1 && log->current_tid != -1 &&
      log->crashed_tid == log->current_tid) {
    if (oxu_log_route() == 1) __android_log_buf_write(LOG_ID_CRASH, ANDROID_LOG_INFO, "OXU_OXD", buf);
    if (log->amfd_data != nullptr) *log->amfd_data += buf;
  }
}

const char* GetBuildFingerprint(const char* name) {
  static char fingerprint[512];
  const prop_info* info = __system_property_find(name);
  if (info == nullptr) return "";
  // Emptied first, so that a value from an earlier call cannot be returned in place of this one.
  fingerprint[0] = '\0';
  __system_property_read_callback(
      info,
      [](void*, const char*, const char* value, uint32_t) {
        snprintf(fingerprint, sizeof(fingerprint), "%s", value);
      },
      nullptr);
  return fingerprint;
}
