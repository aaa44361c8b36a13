// The record of one exception being reported: owned by the worker that
// handles the report, zeroed before it is filled; every text is
// NUL-terminated and cut to its capacity.
#ifndef OXU_REPORT_RECORD_H_
#define OXU_REPORT_RECORD_H_

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <string>

struct oxd_report_record {
  char db_root[4096];
  char db_path[4096];
  char exp_time[64];
  uint32_t level;      // 0 Fatal, 1 Exception, 2 Warning, 3 Remind
  uint32_t exp_class;
  int32_t pid;
  int32_t tid;
  uint32_t db_opt;
  char exp_type[128];
  char backtrace[32768];
  char module[131072];
  char process[131072];
  char detail[131072];
  char process_name[128];
  char crash_trace[32768];
  bool holds_core;  // a core of a live process was asked into the archive
};

// Copies text into one of the record's text fields, cut to its capacity.
template <size_t N>
void oxd_copy_text(char (&field)[N], const std::string& text) {
  snprintf(field, N, "%s", text.c_str());
}

#endif  // OXU_REPORT_RECORD_H_
