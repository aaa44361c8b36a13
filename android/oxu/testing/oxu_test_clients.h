// Clients of the dump daemon's sockets for tests, each speaking the bytes
// of its server: the configuration command socket, the exception report
// socket, the dropbox broadcast socket and the native-crash intake.
#ifndef OXU_TESTING_OXU_TEST_CLIENTS_H_
#define OXU_TESTING_OXU_TEST_CLIENTS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>

#include "oxd_cmd_record.h"
#include "oxd_rtt_record.h"

namespace oxu_test {

// Connects to an abstract local stream socket; invalid fd on failure.
android::base::unique_fd ConnectAbstract(const std::string& name);

// Reads exactly len bytes unless the peer closes; the count read.
size_t ReadFully(int fd, void* buf, size_t len);
bool WriteFully(int fd, const void* buf, size_t len);

// One command on "oxu:rttd_64". nullopt when the daemon closed the
// connection without a reply.
std::optional<oxd_rtt_record> SendRttCommand(uint32_t command, int32_t arg0,
                                             const std::string& data = "");

// The four worker entries of a RTT_OXU_GET_EXCEPTION_RUNNING reply.
std::vector<oxd_rtt_worker_entry> DecodeWorkerList(const oxd_rtt_record& reply);

// A report on the exception report socket: the request record, the
// process name (classes 4, 8 and 1002), for class 4 kind 11 the second
// record and the crash trace; then it answers the daemon's data requests
// from answers (command -> payload; a missing command is answered "no data")
// until the daemon sends its done record or closes.
struct Report {
  uint32_t kind = 12;        // 11 fatal, 12 exception, 13 warning
  uint32_t pid = 0;
  uint32_t exp_class = 4;
  uint32_t db_opt = 0;
  std::string process_name;
  std::string crash_trace;   // class 4 kind 11 only
  std::map<uint32_t, std::string> answers;
};

struct ReportOutcome {
  std::vector<oxd_cmd_record> requests;  // data requests seen, in order
  std::optional<oxd_cmd_record> done;    // the closing reply, when sent
};

ReportOutcome SendReport(const std::string& socket_name, const Report& report);

// One dropbox broadcast: "tag@time" (without "@" when time is empty).
bool SendBroadcast(const std::string& tag, const std::string& time);

// A crash announcement on the intake socket. The crash dumper sends the
// request and its tombstone path; the core forwarder the request and then
// the tid. The reply byte of the crash dumper is returned when one came.
// StartCrash fails only when it cannot connect: a daemon that closes on the
// peer before the announcement is all written is seen in what is read.
struct CrashAnnouncement {
  uint32_t action = 0;
  int32_t pid = 0;
  int32_t signal = 0;
  std::optional<std::string> tombstone_path;  // crash-dumper form
  std::optional<int32_t> tid;                 // core-forwarder form
};

android::base::unique_fd StartCrash(const std::string& socket_name,
                                    const CrashAnnouncement& crash);
std::optional<uint8_t> ReadCrashAck(int fd);

}  // namespace oxu_test

#endif  // OXU_TESTING_OXU_TEST_CLIENTS_H_
