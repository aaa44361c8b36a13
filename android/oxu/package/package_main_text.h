// The main text file of a package: the line writer, the header and the
// footer, and the dumpstate program that adds the system state.
#ifndef OXU_PACKAGE_MAIN_TEXT_H_
#define OXU_PACKAGE_MAIN_TEXT_H_

#include <cstdint>
#include <string>

#include "report_record.h"

// Formats at most 2047 characters; writes them to fd when it is 0 or more,
// and with also_log to the Android log (information level, "OXU_OXD") when
// the log status is 1 and the route non-zero. The characters formatted.
int _iLOG(int fd, int also_log, const char* format, ...) __attribute__((format(printf, 3, 4)));
// 0 "Fatal", 1 "Exception", 2 "Warning", 3 "Remind"; any other "Fatal".
const char* defect_attr_string(uint32_t level);

// Writes the header and sets record->exp_time.
int oxd_report_dump_header(oxd_report_record* record, int main_fd);
// Writes the closing banner. The main file stays open: its owner closes it.
int oxd_report_dump_footer(oxd_report_record* record, int main_fd);
// Runs the dumpstate program for the package (at most 300 s). Returns 0.
int oxd_report_dumpstate(oxd_report_record* record, int pid, int tid, uint32_t exp_class);

// The build text of the header and of "BUILD_INFO":
// "<branch>:<release or display id>:<platform>:S01,<fingerprint>".
std::string oxd_build_text();
// The build fingerprint property named, "" when unset.
std::string oxd_build_fingerprint(const char* property);

#endif  // OXU_PACKAGE_MAIN_TEXT_H_
