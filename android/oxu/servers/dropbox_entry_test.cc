// Broadcast messages and the dropbox detail texts they lead to.
#include "dropbox_entry.h"

#include <ctime>
#include <sstream>
#include <string>

#include <android-base/file.h>
#include <gtest/gtest.h>

namespace {

// Covers the split at "@" and the class search together, including tags that look like a known one
// but match no search word: "system_app_native_crash" contains neither "system_app_crash" nor
// "data_app_native_crash" and stays 0.
TEST(DropboxMessage, SplitsAndClassifiesByTag) {
  struct Case {
    const char* message;
    const char* tag;
    const char* time;
    int exp_class;
  };
  const Case cases[] = {
      {"data_app_anr@2026-12-14 09:40:12", "data_app_anr", "2026-12-14 09:40:12", 8},
      {"system_server_watchdog@t", "system_server_watchdog", "t", 5},
      {"system_app_wtf@t", "system_app_wtf", "t", 11},
      {"system_app_crash@t", "system_app_crash", "t", 4},
      {"data_app_native_crash@t", "data_app_native_crash", "t", 3},
      {"SYSTEM_TOMBSTONE@t", "SYSTEM_TOMBSTONE", "t", 3},
      {"system_app_native_crash@t", "system_app_native_crash", "t", 0},
      {"system_server_anr", "", "", 8},                 // no "@": whole message searched
      {"other@data_app_anr", "other", "data_app_anr", 0},  // the time is not searched
      {"", "", "", 0},
  };
  for (const Case& c : cases) {
    DropboxMessage message = ParseDropboxMessage(c.message);
    EXPECT_EQ(message.tag, c.tag) << c.message;
    EXPECT_EQ(message.time, c.time) << c.message;
    EXPECT_EQ(message.exp_class, c.exp_class) << c.message;
  }
  // Of these 201 bytes the first 128 are kept: 100 "a", the "@" and 27 "b". The tag is then cut to
  // 63, while the time is already shorter than its own limit.
  DropboxMessage longer = ParseDropboxMessage(std::string(100, 'a') + "@" + std::string(100, 'b'));
  EXPECT_EQ(longer.tag, std::string(63, 'a'));
  EXPECT_EQ(longer.time, std::string(27, 'b'));  // the message is at most 128 bytes
}

// The two lines ahead of "Process:" must not show up in the backtrace, while the "Process:" and
// "PID:" lines must, as they are both parsed and collected.
TEST(DropboxDetail, ApplicationCrashGivesProcessPidAndBacktrace) {
  std::istringstream in(
      "========================================\n"
      "2026-12-14 09:40:12 data_app_crash (text, 812 bytes)\n"
      "Process: com.example.app\n"
      "PID: 4321\n"
      "java.lang.NullPointerException\n"
      "\tat com.example.Main.run(Main.java:10)\n");
  DropboxDetail detail = ParseAppDetail(in);
  EXPECT_EQ(detail.module, "com.example.app");
  EXPECT_EQ(detail.pid, 4321);
  EXPECT_EQ(detail.backtrace,
            "Process: com.example.app\nPID: 4321\njava.lang.NullPointerException\n"
            "\tat com.example.Main.run(Main.java:10)\n");
}

// pid and tid differ, so a mix-up of the two would show. The expected backtrace has neither the
// "backtrace:" heading nor anything from "stack:" on.
TEST(DropboxDetail, TombstoneGivesThreadSignalAndBacktraceUpToTheStack) {
  std::istringstream in(
      "*** *** *** *** *** *** *** *** *** *** *** *** *** *** *** ***\n"
      "Build fingerprint: 'qrn/x/y:12/A/1:user/release-keys'\n"
      "pid: 1234, tid: 1240, name: Binder:1234_2  >>> /system/bin/surfaceflinger <<<\n"
      "signal 11 (SIGSEGV), code 1 (SEGV_MAPERR), fault addr 0x0\n"
      "backtrace:\n"
      "    #00 pc 000000000004a2b0  /system/lib64/libc.so (strlen+16)\n"
      "    #01 pc 0000000000012345  /system/bin/surfaceflinger\n"
      "stack:\n"
      "    0000007fc0de0000  0000000000000000\n");
  DropboxDetail detail = ParseTombstoneDetail(in);
  EXPECT_EQ(detail.pid, 1234);
  EXPECT_EQ(detail.tid, 1240);
  EXPECT_EQ(detail.module, "/system/bin/surfaceflinger");
  EXPECT_EQ(detail.process, "pid: 1234, tid: 1240\n");
  EXPECT_EQ(detail.exp_type, "Exception Type: SIGSEGV\n\n");
  EXPECT_EQ(detail.backtrace,
            "    #00 pc 000000000004a2b0  /system/lib64/libc.so (strlen+16)\n"
            "    #01 pc 0000000000012345  /system/bin/surfaceflinger\n");
}

TEST(DropboxDetail, BacktracesStopAtTheirCapacity) {
  std::string frames;
  // Each line has 68 to 71 characters with its newline, so 2000 of them far exceed the 32767 that
  // may be kept.
  for (int i = 0; i < 2000; ++i) frames += "    #" + std::to_string(i) + std::string(60, ' ') + "x\n";
  std::istringstream tombstone("backtrace:\n" + frames);
  EXPECT_EQ(ParseTombstoneDetail(tombstone).backtrace.size(), kBacktraceMax);
  // 31767 characters collected, then one more line of 1023 would overrun.
  std::string app_text = "Process: p\n";
  // The first line gives 11 characters and these 31 lines of 1024 give 31744, together 31755.
  for (int i = 0; i < 31; ++i) app_text += std::string(1023, 'y') + "\n";
  // The 12 characters of the "z" line bring the total to exactly 31767, which still admits the "w"
  // line. That makes 32791, cut to 32767, and the frames behind it are refused.
  app_text += std::string(11, 'z') + "\n" + std::string(1023, 'w') + "\n" + frames;
  std::istringstream app(app_text);
  EXPECT_EQ(ParseAppDetail(app).backtrace.size(), kBacktraceMax);
}

TEST(DropboxDetail, SignalNames) {
  EXPECT_STREQ(DropboxSignalName(6), "SIGABRT");
  EXPECT_STREQ(DropboxSignalName(31), "SIGSYS");
  // Signal 9 has no entry in the table and stands for the default case.
  EXPECT_STREQ(DropboxSignalName(9), "?");
}

// A watchdog entry is reported once, and only while it is recent.
TEST(DropboxDetail, WatchdogEntriesAreTakenOnceWhileRecent) {
  // A fresh folder means that the history file does not exist at first, so the parser also has to
  // create it.
  TemporaryDir dir;
  const std::string history = std::string(dir.path) + "/db_history";
  struct tm tm = {};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 14;
  tm.tm_hour = 9;
  tm.tm_min = 40;
  tm.tm_isdst = -1;
  // The seconds stay 0 because the parser ignores them as well: the header says 09:40:07, yet its
  // age counts from 09:40:00. Hence 239 seconds is 09:43:59 and 240 is 09:44:00.
  const time_t entry = mktime(&tm);
  const std::string text =
      "2026-12-14 09:40:07 system_server_watchdog (compressed text, 5120 bytes)\n"
      "Process: system_server\n"
      "Subject: Blocked in handler on main thread\n";
  struct Case {
    const char* what;
    time_t now;
    bool found;
  };
  // The rows share one history file and depend on their order. The third is well within the age
  // limit, so only the listing made by the second can reject it.
  const Case cases[] = {
      {"240 seconds old: too old", entry + 240, false},
      {"239 seconds old: taken and listed", entry + 239, true},
      {"listed already: not again", entry + 10, false},
  };
  for (const Case& c : cases) {
    std::istringstream in(text);
    DropboxDetail detail = ParseWatchdogDetail(in, c.now, history);
    EXPECT_EQ(detail.watchdog_found, c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(detail.module, "system_server") << c.what;
      // rfind from position 0 is a starts-with test: the header line itself must open the
      // backtrace.
      EXPECT_EQ(detail.backtrace.rfind("2026-12-14 09:40:07 system_server_watchdog", 0), 0u);
    }
  }
  std::string listed;
  ASSERT_TRUE(android::base::ReadFileToString(history, &listed));
  // Exactly one line shows that the two rejected rows wrote nothing. The space before the newline
  // comes from the header, whose text up to the marker is taken as the time.
  EXPECT_EQ(listed, "system_server_watchdog @ 2026-12-14 09:40:07 \n");
}

}  // namespace
