// Dropbox entries as the broadcast server sees them: the message "tag@time"
// and the detail text that "dumpsys dropbox" prints for the entry.
#ifndef OXU_DROPBOX_ENTRY_H_
#define OXU_DROPBOX_ENTRY_H_

#include <ctime>
#include <istream>
#include <string>
#include <string_view>

inline constexpr size_t kBroadcastMessageMax = 128;
inline constexpr size_t kDropboxFieldMax = 63;
inline constexpr size_t kDropboxLineMax = 1023;
inline constexpr size_t kBacktraceMax = 32767;
// Lines are added to an application backtrace while it holds at most this.
inline constexpr size_t kAppBacktraceAppendLimit = 31767;
// A watchdog entry older than this (seconds) is not reported.
inline constexpr long kWatchdogMaxAge = 239;

struct DropboxMessage {
  std::string tag;   // before the first "@", at most 63 characters
  std::string time;  // after it, at most 63 characters
  int exp_class = 0;
};

// Splits and classifies a broadcast message. Without "@" tag and time stay
// empty and the whole message is searched for the class.
DropboxMessage ParseDropboxMessage(std::string_view message);

// What the detail text tells about the exception.
struct DropboxDetail {
  std::string module = "UNKNOWN";
  int pid = 0;
  int tid = 0;
  std::string process;   // tombstones: "pid: %d, tid: %d\n"
  std::string exp_type;  // tombstones: "Exception Type: <signal>\n\n"
  std::string backtrace;
  bool watchdog_found = false;  // watchdog: a recent, new entry was found
};

// Application crashes, ANRs and WTFs (classes 4, 8, 11).
DropboxDetail ParseAppDetail(std::istream& in);
// Tombstones (class 3).
DropboxDetail ParseTombstoneDetail(std::istream& in);
// Software watchdog (class 5): takes the first entry at most 239 seconds
// old at now that history_path does not list yet, and lists it there.
DropboxDetail ParseWatchdogDetail(std::istream& in, time_t now, const std::string& history_path);

// Name of a fatal signal as the type text shows it; "?" for others.
const char* DropboxSignalName(int signal);

#endif  // OXU_DROPBOX_ENTRY_H_
