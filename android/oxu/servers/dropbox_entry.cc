/*
 * Classifies a "tag@time" broadcast message and extracts module, ids, signal text and backtrace
 * from the detail text that belongs to it. The class number from ParseDropboxMessage decides which
 * of the three detail parsers applies. They read their stream once, forwards, with NextLine
 * bounding each line and Append bounding the backtrace. Only the watchdog parser keeps state
 * between calls: it looks an entry up in the history file before taking it and lists it there
 * afterwards, so a repeated call passes over it.
 */
#include "dropbox_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <android-base/unique_fd.h>

#include "fork_gate.h"
#include "oxd_log.h"
#include "process_policy.h"

namespace {

// The opening parenthesis and "compressed text" belong to the match, so a header reading "(text,
// ..." does not count as a watchdog entry.
constexpr char kWatchdogMarker[] = "system_server_watchdog (compressed text";

bool Contains(const std::string& text, const char* what) {
  return text.find(what) != std::string::npos;
}

// The whole line is read before it is cut, so the tail of an overlong line is dropped and not
// returned as the next line.
bool NextLine(std::istream& in, std::string* line) {
  if (!std::getline(in, *line)) return false;
  if (line->size() > kDropboxLineMax) line->resize(kDropboxLineMax);
  return true;
}

// Appends a line (with its newline) while the text is at most limit long,
// never past the backtrace's capacity.
void Append(std::string* backtrace, const std::string& line, size_t limit) {
  // A text of exactly limit characters still takes one more line: 31767 plus 1023 and the newline
  // makes 32791, which the resize cuts to 32767. With limit equal to kBacktraceMax this test never
  // stops anything and the resize alone keeps the bound.
  if (backtrace->size() > limit) return;
  backtrace->append(line).append("\n");
  if (backtrace->size() > kBacktraceMax) backtrace->resize(kBacktraceMax);
}

// "Process: <word>" at the start of a line.
bool MatchProcess(const std::string& line, std::string* module) {
  // On false *module keeps its value, so "UNKNOWN" or an earlier match survives lines that do not
  // fit.
  if (line.compare(0, 8, "Process:") != 0) return false;
  size_t start = line.find_first_not_of(" \t\r", 8);
  if (start == std::string::npos) return false;
  size_t end = line.find_first_of(" \t\r", start);
  *module = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return true;
}

bool MatchPid(const std::string& line, int* pid) { return sscanf(line.c_str(), "PID: %d", pid) == 1; }

std::string Cut(std::string_view text, size_t limit) {
  return std::string(text.substr(0, std::min(text.size(), limit)));
}

// A history file that cannot be opened reads as empty text, so no time counts as listed yet.
bool HistoryLists(const std::string& history_path, const std::string& time_text) {
  std::ifstream in(history_path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str().find(time_text) != std::string::npos;
}

void ListInHistory(const std::string& history_path, const std::string& time_text) {
  struct stat st;
  // Looked up before the open, because O_CREAT would hide whether the file is new; only a new file
  // gets its mode changed.
  bool existed = lstat(history_path.c_str(), &st) == 0;
  android::base::unique_fd fd(TEMP_FAILURE_RETRY(
      open(history_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644)));
  if (fd < 0) {
    OXD_LOGE("%s: fail to open db history file ", "swt_db_history");
    return;
  }
  if (!existed) change_mode_for_security(history_path.c_str(), 1, 0644);
  std::string line = "system_server_watchdog @ " + time_text + "\n";
  if (TEMP_FAILURE_RETRY(write(fd.get(), line.data(), line.size())) !=
      static_cast<ssize_t>(line.size())) {
    OXD_LOGE("write db history error(%d):%s", errno, strerror(errno));
  }
}

// Local time of "YYYY-mm-dd HH:MM" (seconds count as 0); -1 when unreadable.
time_t WatchdogTime(const std::string& text) {
  struct tm tm = {};
  if (sscanf(text.c_str(), "%d-%d-%d %d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
             &tm.tm_min) != 5) {
    return -1;
  }
  // struct tm counts years from 1900 and months from 0: "2026-12-14 09:40" becomes tm_year 126 and
  // tm_mon 11. tm_isdst -1 leaves the daylight saving decision to the conversion.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  return oxd_mktime(&tm);
}

}  // namespace

const char* DropboxSignalName(int signal) {
  switch (signal) {
    case 4: return "SIGILL";
    case 5: return "SIGTRAP";
    case 6: return "SIGABRT";
    case 7: return "SIGBUS";
    case 8: return "SIGFPE";
    case 11: return "SIGSEGV";
    case 16: return "SIGSTKFLT";
    case 19: return "SIGSTOP";
    case 31: return "SIGSYS";
    default: return "?";
  }
}

DropboxMessage ParseDropboxMessage(std::string_view message) {
  message = message.substr(0, std::min(message.size(), kBroadcastMessageMax));
  // find gives npos when there is no NUL, and min turns that into the full length.
  message = message.substr(0, std::min(message.size(), message.find('\0')));
  DropboxMessage out;
  std::string_view searched = message;
  size_t at = message.find('@');
  if (at != std::string_view::npos) {
    out.tag = Cut(message.substr(0, at), kDropboxFieldMax);
    out.time = Cut(message.substr(at + 1), kDropboxFieldMax);
    // The class search uses the uncut tag, so a word beyond the 63rd character still counts.
    searched = message.substr(0, at);
  }
  auto has = [&](const char* what) { return searched.find(what) != std::string_view::npos; };
  // The tests are not exclusive and a later match overrides an earlier one: a tag with both "anr"
  // and "watchdog" ends as 5. Without a match the class stays 0.
  if (has("anr")) out.exp_class = 8;
  if (has("wtf")) out.exp_class = 11;
  if (has("data_app_crash") || has("system_app_crash")) out.exp_class = 4;
  if (has("watchdog")) out.exp_class = 5;
  if (has("system_server_native_crash") || has("data_app_native_crash") || has("SYSTEM_TOMBSTONE")) {
    out.exp_class = 3;
  }
  return out;
}

DropboxDetail ParseAppDetail(std::istream& in) {
  DropboxDetail detail;
  bool collecting = false;
  for (std::string line; NextLine(in, &line);) {
    MatchProcess(line, &detail.module);
    MatchPid(line, &detail.pid);
    // Collecting starts with this line itself and is never switched off. The word may stand
    // anywhere in the line here, while MatchProcess wants it at the start.
    if (Contains(line, "Process:")) collecting = true;
    if (collecting) Append(&detail.backtrace, line, kAppBacktraceAppendLimit);
  }
  return detail;
}

DropboxDetail ParseTombstoneDetail(std::istream& in) {
  DropboxDetail detail;
  bool collecting = false;
  for (std::string line; NextLine(in, &line);) {
    if (collecting) {
      // The "stack:" line ends the parse before it is appended, and "backtrace:" only switches
      // collecting on, so neither appears in the result.
      if (Contains(line, "stack:")) break;
      Append(&detail.backtrace, line, kBacktraceMax);
      continue;
    }
    if (Contains(line, "pid:")) {
      char thread[64] = {};
      char module[1024] = {};
      // The widths leave room for the terminator in each buffer. The module is replaced only when
      // all four values are read, but the process text is built from pid and tid either way.
      if (sscanf(line.c_str(), "pid: %d, tid: %d, name: %63s  >>> %1023s <<<", &detail.pid,
                 &detail.tid, thread, module) == 4) {
        detail.module = module;
      } else {
        OXD_LOGD("sscanf thread name fail, errno:%d", errno);
      }
      detail.process = "pid: " + std::to_string(detail.pid) + ", tid: " +
                       std::to_string(detail.tid) + "\n";
    } else if (Contains(line, "signal")) {
      int number = 0, code = 0;
      char name[64] = {}, code_name[64] = {}, addr[64] = {};
      if (sscanf(line.c_str(), "signal %d (%63[^)]), code %d (%63[^)]), fault addr %63s", &number,
                 name, &code, code_name, addr) < 1) {
        OXD_LOGE("sscanf signal fail, errno:%d", errno);
      }
      // If no number could be read it is still 0, and the type text shows "?".
      detail.exp_type = std::string("Exception Type: ") + DropboxSignalName(number) + "\n\n";
    } else if (Contains(line, "backtrace:")) {
      collecting = true;
    }
  }
  return detail;
}

DropboxDetail ParseWatchdogDetail(std::istream& in, time_t now, const std::string& history_path) {
  DropboxDetail detail;
  for (std::string line; NextLine(in, &line);) {
    if (!detail.watchdog_found) {
      size_t marker = line.find(kWatchdogMarker);
      if (marker == std::string::npos) continue;
      std::string time_text = line.substr(0, marker);
      // Rejected headers only move the search on, so a later entry in the same text can still be
      // taken. After one is taken, its header and all following lines go to the backtrace, up to
      // the limit.
      if (HistoryLists(history_path, time_text)) continue;
      time_t when = WatchdogTime(time_text);
      if (when == -1 || now - when > kWatchdogMaxAge) continue;
      ListInHistory(history_path, time_text);
      detail.watchdog_found = true;
    }
    MatchProcess(line, &detail.module);
    Append(&detail.backtrace, line, kAppBacktraceAppendLimit);
  }
  return detail;
}
