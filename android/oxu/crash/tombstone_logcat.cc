// The log sections of a tombstone: the crashed process's lines of one log
// buffer, read through the platform's log reader.
#include <log/event_tag_map.h>
#include <log/log_read.h>
#include <log/logprint.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "fork_gate.h"
#include "liboxd.h"
#include "oxd_log.h"
#include "tombstone.h"

namespace {

constexpr int kEventsLogId = 2;

EventTagMap* EventTags() {
  static EventTagMap* map = android_openEventTagMap(nullptr);
  return map;
}

}  // namespace

void dump_log_file(log_t* log, int pid, const char* name, unsigned int tail) {
  if (!log->should_retrieve_logcat || oxu_log_route() != 1) return;
  logger_list* reader = android_logger_list_open(
      static_cast<log_id_t>(android_name_to_log_id(name)), 0x800, tail, pid);
  if (reader == nullptr) {
    OXD_LOGE("Unable to open %s: %s\n", name, strerror(errno));
    return;
  }
  bool first = true;
  while (true) {
    log_msg msg;
    int got = android_logger_list_read(reader, &msg);
    if (got == -EINTR) continue;
    if (got == -EAGAIN) break;
    if (got < 0) {
      OXD_LOGE("Error while reading log: %s\n", strerror(-got));
      break;
    }
    if (got == 0) {
      OXD_LOGE("Got zero bytes while reading log: %s\n", strerror(errno));
      break;
    }
    if (first) {
      _LOG(log, LOGS, "--------- %slog %s\n", tail ? "tail end of " : "", name);
      first = false;
    }
    if (msg.entry.hdr_size != 0 && msg.entry.hdr_size != 28) continue;
    char timestamp[32];
    time_t seconds = msg.entry.sec;
    struct tm local;
    oxd_localtime(&seconds, &local);
    strftime(timestamp, sizeof(timestamp), "%m-%d %H:%M:%S", &local);
    int ms = static_cast<int>(msg.entry.nsec / 1000000);
    if (msg.id() == kEventsLogId) {
      AndroidLogEntry entry;
      char text[512];
      if (android_log_processBinaryLogBuffer(&msg.entry, &entry, EventTags(), text,
                                             sizeof(text)) == 0) {
        _LOG(log, LOGS, "%s.%03d %5d %5d %c %-8.*s: %s\n", timestamp, ms, msg.entry.pid,
             msg.entry.tid, 'I', static_cast<int>(entry.tagLen), entry.tag, entry.message);
      }
      continue;
    }
    const char* payload = msg.msg();
    size_t length = msg.entry.len;
    if (payload == nullptr || length < 2) continue;
    unsigned char priority = static_cast<unsigned char>(payload[0]);
    std::string tag(payload + 1, strnlen(payload + 1, length - 1));
    size_t message_at = 1 + tag.size() + 1;
    std::string message =
        message_at < length ? std::string(payload + message_at, strnlen(payload + message_at,
                                                                        length - message_at))
                            : std::string();
    while (!message.empty() && message.back() == '\n') message.pop_back();
    char letter = priority <= 8 ? "!.VDIWEFS"[priority] : '?';
    size_t start = 0;
    do {
      size_t end = message.find('\n', start);
      std::string line = message.substr(start, end == std::string::npos ? end : end - start);
      _LOG(log, LOGS, "%s.%03d %5d %5d %c %-8s: %s\n", timestamp, ms, msg.entry.pid, msg.entry.tid,
           letter, tag.c_str(), line.c_str());
      start = end == std::string::npos ? end : end + 1;
    } while (start != std::string::npos);
  }
  android_logger_list_free(reader);
}
