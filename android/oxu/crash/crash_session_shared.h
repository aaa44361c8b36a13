// What the two native-crash sessions share: the critical-process lists, the
// camera dump-status notice, the real-time monitor kick and the report body.
// Kernel requests go through the driver seam (exception_driver.h).
#ifndef OXU_CRASH_SESSION_SHARED_H_
#define OXU_CRASH_SESSION_SHARED_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "oxd_cmd_record.h"
#include "report_record.h"

inline constexpr uint32_t kClassNative = 3;
inline constexpr unsigned long kRtMonitorKick = 0x8004700a;
inline constexpr unsigned long kCameraDumpStatus = 0x80047015;
inline constexpr int kRtMonitorRaised = 600;
inline constexpr int kRtMonitorNormal = 570;

// The critical lists of the core-forwarder session and of the crash
// dumper's session.
const std::vector<const char*>& oxd_core_session_critical();
const std::vector<const char*>& oxd_crash_dump_session_critical();

// Sets record->level and the descriptor (kind 11 or 12, class 3).
void oxd_classify_crash(oxd_report_record* record, oxd_cmd_record* descriptor,
                        const std::vector<const char*>& critical);

// Tells the exception driver a camera HAL dump is under way.
void oxd_notify_camera_dump_status(const char* session, const char* module);

// Whether the real-time monitor watches the process.
bool oxd_watched_by_rt_monitor(const char* module);

// Kicks the real-time monitor with seconds (bit 12 set).
void set_rt_monitor_timeout(int seconds);

// The start of a dump both sessions make: the camera notice, the real-time
// monitor kick (*kicked set when it was raised), the log line and the
// package's main text. The main text's descriptor, or -1 (logged) when the
// package could not be opened.
int oxd_begin_crash_dump(const char* session, oxd_report_record* record,
                         const oxd_cmd_record& descriptor, bool* kicked);

// Header, body and footer of the main text. with_newline: the core
// session's blank line after the backtrace.
void oxd_write_crash_report(oxd_report_record* record, const oxd_cmd_record& descriptor,
                            int main_fd, bool with_newline);

#endif  // OXU_CRASH_SESSION_SHARED_H_
