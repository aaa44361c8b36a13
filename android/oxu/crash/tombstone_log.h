// The line sink of tombstones and detail files, and the build fingerprint.
#ifndef OXU_TOMBSTONE_LOG_H_
#define OXU_TOMBSTONE_LOG_H_

#include <string>

struct log_t {
  int tfd = -1;                              // file, -1 = none
  std::string* amfd_data = nullptr;          // collected crash-log text, or null
  int crashed_tid = -1;
  int current_tid = -1;
  bool should_retrieve_logcat = true;
};

enum logtype {
  HEADER = 1,
  THREAD = 2,
  REGISTERS = 3,
  BACKTRACE = 5,
  MAPS = 6,
  MEMORY = 7,
  STACK = 8,
  LOGS = 9,
};

// Writes one formatted text (cut at 8191 bytes) to the file; header,
// register and backtrace lines of the crashed thread also go to the crash
// log when the daemon's log route is the Android log.
void _LOG(log_t* log, logtype type, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The property's value in a process-wide buffer (overwritten by the next
// call); "" when the property does not exist.
const char* GetBuildFingerprint(const char* name);

#endif  // OXU_TOMBSTONE_LOG_H_
