/*
 * Writes the main text of a report as a fixed series of sections, some formatted here from the
 * record and others obtained by item number over the client's connection. Each dump function
 * builds a MainText, which opens the file, and returns -1 before writing anything if that failed.
 * It then writes header, sections and footer through the one descriptor, so the order of the calls
 * is the order of the text. The functions differ in which sections they write and where each value
 * comes from.
 */
#include "report_dumps.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include <android-base/unique_fd.h>

#include "client_data_protocol.h"
#include "liboxd.h"
#include "oxd_cmd_record.h"
#include "oxd_log.h"
#include "package_main_text.h"
#include "package_open.h"
#include "report_filter.h"
#include "report_record.h"

using android::base::unique_fd;

namespace {

// The report's name from its kind and class, as the filter names it.
const char* ExpName(const oxd_report_record* record, uint32_t kind) {
  // The lookup takes a command record, so kind and class are packed into its cmd and arg fields;
  // the others stay zero.
  oxd_cmd_record descriptor = {};
  descriptor.cmd = kind;
  descriptor.arg = record->exp_class;
  return get_msg_exp_name(&descriptor);
}

// Client data items of the main text.
constexpr uint32_t kItemClass = 1;
constexpr uint32_t kItemType = 2;
constexpr uint32_t kItemProcess = 3;
constexpr uint32_t kItemModule = 4;
constexpr uint32_t kItemBacktrace = 5;
constexpr uint32_t kItemDetail = 6;
constexpr uint32_t kItemTime = 43;

// An open main text file with the client connection of its report.
class MainText {
 public:
  // A failed open is logged here and leaves fd_ negative, which ok() reports. The record is
  // borrowed, not owned, and must outlive this object.
  MainText(oxd_report_record* record, int connection) : record_(record), connection_(connection) {
    fd_.reset(oxd_report_dump_open(record));
    if (fd_ < 0) OXD_LOGE("fail open main file: %s", record->db_path);
  }
  // Must be checked before the writing methods, which use fd_ without testing it.
  bool ok() const { return fd_ >= 0; }
  void Header() { oxd_report_dump_header(record_, fd_.get()); }
  void Footer() { oxd_report_dump_footer(record_, fd_.get()); }
  void Item(uint32_t item, const char* prefix, const char* suffix) {
    oxd_report_dump_cmd(record_, fd_.get(), connection_, item, prefix, suffix);
  }
  void Text(const std::string& text) {
    fop_safe_write(fd_.get(), text.data(), text.size());
  }

 private:
  oxd_report_record* record_;
  int connection_;
  // Closes the file when the MainText goes out of scope, so the dump functions need no close on
  // their return paths.
  unique_fd fd_;
};

// Formats into at most limit characters, cutting off the rest. snprintf returns the length the
// whole text would have had, so a 200 character result under a limit of 127 gives n = 200 and is
// resized to 127. A formatting error gives an empty string.
template <typename... Args>
std::string Format(size_t limit, const char* format, Args... args) {
  std::string text(limit, '\0');
  int n = snprintf(text.data(), limit + 1, format, args...);
  text.resize(n < 0 ? 0 : std::min(static_cast<size_t>(n), limit));
  return text;
}

// Still a cap, despite the name: Format allocates this many characters on each call and cuts
// longer text.
constexpr size_t kUnlimited = 65536;

// Looks the name up by level and class for the text itself; the overload taking a kind serves the
// log lines.
const char* ExpName(const oxd_report_record* record) {
  return oxu_get_exp_name(static_cast<int>(record->level), static_cast<int>(record->exp_class));
}

}  // namespace

int dump_sys_report_info(oxd_report_record* record, int connection) {
  OXD_LOGI("Dumping %s\n", "dump_sys_report_info");
  MainText main(record, connection);
  if (!main.ok()) return -1;
  main.Header();
  main.Text(Format(kUnlimited, "Defect Class: %s\n\n", ExpName(record)));
  main.Text(Format(kUnlimited, "Process: %s\n  pid: %d; tid: %d\n\n", record->process_name,
                   record->pid, record->tid));
  main.Item(kItemModule, "", "\n\n");
  main.Item(kItemTime, "Trigger time:[", "]\n\n");
  main.Item(kItemBacktrace, "Backtrace: \n", "\n");
  main.Item(kItemDetail, "Exception Detail Info: \n", "\n\n");
  main.Footer();
  return 0;
}

int dump_resmon_info(oxd_report_record* record, int connection, uint32_t kind) {
  OXD_LOGI("Dumping WRN/%s\n", ExpName(record, kind));
  MainText main(record, connection);
  if (!main.ok()) return -1;
  main.Header();
  // The label and the two newlines take 16 of the 127 characters, so a name of up to 111 fits
  // whole; a longer one loses the closing newlines first.
  main.Text(Format(127, "Defect Class: %s\n\n", ExpName(record)));
  main.Item(kItemModule, "Suspect: \n", "\n\n");
  main.Text(Format(kUnlimited, "Process: \n  pid: %d\n\n", record->pid));
  main.Item(kItemDetail, "Exception Detail Info: \n", "\n\n");
  main.Footer();
  return 0;
}

int dump_modem_warning_info(oxd_report_record* record, int connection, uint32_t kind) {
  OXD_LOGI("Dumping WRN/%s\n", ExpName(record, kind));
  MainText main(record, connection);
  if (!main.ok()) return -1;
  main.Header();
  main.Text(Format(kUnlimited, "Defect Class: %s\n\n", ExpName(record)));
  main.Item(kItemModule, "", "\n\n");
  main.Item(kItemTime, "Trigger time:[", "]\n\n");
  main.Footer();
  return 0;
}

// Here seq is only a flag: nonzero selects the native coredump text with process and module, zero
// the shorter manual one.
int dump_db_only(oxd_report_record* record, int connection, uint32_t seq) {
  OXD_LOGI("Dumping DB\n");
  MainText main(record, connection);
  if (!main.ok()) return -1;
  main.Header();
  if (seq != 0) {
    main.Text("Exception Class:  Native (NE)\n\n");
    // Two record strings share this one call, hence the larger cap of 327680 characters.
    main.Text(Format(kUnlimited * 5, "Current Executing Process: \n  %s\n  %s\n\n", record->process,
                     record->module));
    main.Item(kItemTime, "Trigger time:[", "]\n\n");
    main.Text("This is a manual coredump DB\n\n");
  } else {
    main.Text("Exception Class:  Dump DB Manually\n\n");
    main.Item(kItemTime, "Trigger time:[", "]\n\n");
  }
  main.Footer();
  return 0;
}

int dump_wtf_warning_info(oxd_report_record* record, int connection, uint32_t kind) {
  OXD_LOGI("Dumping EXP/%s\n", ExpName(record, kind));
  MainText main(record, connection);
  if (!main.ok()) return -1;
  main.Header();
  // The class is requested as an item here, where the other writers that print one look it up from
  // the record.
  main.Item(kItemClass, "Defect Class: ", "\n");
  main.Item(kItemType, "Defect Type: ", "\n\n");
  main.Item(kItemProcess, "Current Executing Process: \n", "\n");
  main.Item(kItemModule, "", "\n\n");
  main.Item(kItemTime, "Trigger time:[", "]\n\n");
  main.Item(kItemBacktrace, "Backtrace: \n", "\n");
  main.Footer();
  return 0;
}

int dump_exp_info(oxd_report_record* record, int connection, uint32_t kind) {
  OXD_LOGI("Dumping EXP/%s\n", ExpName(record, kind));
  MainText main(record, connection);
  if (!main.ok()) return -1;
  main.Header();
  main.Text(Format(kUnlimited, "Exception Class: %s\n", ExpName(record)));
  main.Item(kItemType, "Exception Type: ", "\n\n");
  main.Item(kItemProcess, "Current Executing Process: \n", "\n");
  main.Item(kItemModule, "", "\n\n");
  // The pid travels in the item's suffix so that it lands on the same line as the time: for pid
  // 1234 the line ends in "] pid:1234".
  std::string time_suffix = Format(kUnlimited, "] pid:%d\n\n", record->pid);
  main.Item(kItemTime, "Trigger time:[", time_suffix.c_str());
  main.Item(kItemBacktrace, "Backtrace: \n", "\n");
  main.Footer();
  return 0;
}
