/*
 * Plays the client side of the daemon's abstract stream sockets. Each exchange opens its own
 * connection and sends records as raw memory, bare text or both through WriteFully, which, like
 * ReadFully, hides partial transfers. StartCrash hands its open connection to the caller for
 * ReadCrashAck; the other exchanges close theirs on return. No read has a timeout, so a peer that
 * neither answers nor closes blocks the caller.
 */
#include "oxu_test_clients.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cutils/sockets.h>

#include "crash_request.h"

namespace oxu_test {

using android::base::unique_fd;

unique_fd ConnectAbstract(const std::string& name) {
  return unique_fd(
      socket_local_client(name.c_str(), ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM));
}

// A short count stands for end of stream and for a read error alike, so callers compare it with
// the length they need.
size_t ReadFully(int fd, void* buf, size_t len) {
  size_t total = 0;
  while (total < len) {
    ssize_t n = TEMP_FAILURE_RETRY(read(fd, static_cast<char*>(buf) + total, len - total));
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  return total;
}

// MSG_NOSIGNAL turns a write to a closed peer into false where SIGPIPE would end the test process.
// It needs a socket, and false may follow a partly sent buffer.
bool WriteFully(int fd, const void* buf, size_t len) {
  size_t total = 0;
  while (total < len) {
    ssize_t n = TEMP_FAILURE_RETRY(
        send(fd, static_cast<const char*>(buf) + total, len - total, MSG_NOSIGNAL));
    if (n <= 0) return false;
    total += static_cast<size_t>(n);
  }
  return true;
}

std::optional<oxd_rtt_record> SendRttCommand(uint32_t command, int32_t arg0,
                                             const std::string& data) {
  unique_fd fd = ConnectAbstract(OXD_RTT_SOCKET_NAME);
  if (fd < 0) return std::nullopt;
  oxd_rtt_record request = {};
  request.command = command;
  request.arg0 = arg0;
  // The record starts zeroed and its last data byte is left alone, so the text stays terminated;
  // longer text is cut without notice.
  strncpy(request.data, data.c_str(), sizeof(request.data) - 1);
  if (!WriteFully(fd.get(), &request, sizeof(request))) return std::nullopt;
  oxd_rtt_record reply = {};
  if (ReadFully(fd.get(), &reply, sizeof(reply)) != sizeof(reply)) return std::nullopt;
  return reply;
}

std::vector<oxd_rtt_worker_entry> DecodeWorkerList(const oxd_rtt_record& reply) {
  std::vector<oxd_rtt_worker_entry> entries(4);
  for (size_t i = 0; i < entries.size(); ++i) {
    oxd_rtt_decode_worker_entry(
        reinterpret_cast<const uint8_t*>(reply.data) + i * OXD_RTT_WORKER_ENTRY_SIZE, &entries[i]);
  }
  return entries;
}

namespace {

bool SendRecord(int fd, const oxd_cmd_record& record) {
  return WriteFully(fd, &record, sizeof(record));
}

// Decides both whether len is set and whether the name follows, so the two cannot disagree.
bool NeedsName(uint32_t exp_class) {
  return exp_class == 4 || exp_class == 8 || exp_class == 1002;
}

}  // namespace

ReportOutcome SendReport(const std::string& socket_name, const Report& report) {
  ReportOutcome outcome;
  unique_fd fd = ConnectAbstract(socket_name);
  if (fd < 0) return outcome;
  // The pid travels in seq, the class in arg and db_opt in the last field; len stays 0 when no
  // name follows.
  oxd_cmd_record first = {kOxdCmdTypeReport, report.kind, report.pid, report.exp_class, 0,
                          report.db_opt};
  if (NeedsName(report.exp_class)) first.len = static_cast<uint32_t>(report.process_name.size());
  if (!SendRecord(fd.get(), first)) return outcome;
  if (NeedsName(report.exp_class) &&
      !WriteFully(fd.get(), report.process_name.data(), report.process_name.size())) {
    return outcome;
  }
  if (report.exp_class == 4 && report.kind == 11) {
    // Repeats the first record with only len changed, now the size of the trace.
    oxd_cmd_record second = first;
    second.len = static_cast<uint32_t>(report.crash_trace.size());
    if (!SendRecord(fd.get(), second) ||
        !WriteFully(fd.get(), report.crash_trace.data(), report.crash_trace.size())) {
      return outcome;
    }
  }
  for (;;) {
    oxd_cmd_record request = {};
    if (ReadFully(fd.get(), &request, sizeof(request)) != sizeof(request)) return outcome;
    if (request.cmd_type == kOxdCmdTypeReport && request.cmd == kOxdCmdDone) {
      outcome.done = request;
      return outcome;
    }
    outcome.requests.push_back(request);
    // Starts as a no-data answer that echoes the request's seq; a found payload clears arg and
    // sets len.
    oxd_cmd_record answer = {1, request.cmd, request.seq, kOxdNoData, 0, 0};
    auto found = report.answers.find(request.cmd);
    if (found != report.answers.end()) {
      answer.arg = 0;
      // An empty payload still goes out as one byte, which keeps it distinct from no data.
      answer.len = static_cast<uint32_t>(found->second.size() + 1);  // with its NUL
    }
    if (!SendRecord(fd.get(), answer)) return outcome;
    if (found != report.answers.end() &&
        !WriteFully(fd.get(), found->second.c_str(), found->second.size() + 1)) {
      return outcome;
    }
  }
}

bool SendBroadcast(const std::string& tag, const std::string& time) {
  unique_fd fd = ConnectAbstract("com.qrn.oxu.oxd_broadcast");
  if (fd < 0) return false;
  std::string message = time.empty() ? tag : tag + "@" + time;
  if (message.size() > 128) message.resize(128);
  return WriteFully(fd.get(), message.data(), message.size());
}

unique_fd StartCrash(const std::string& socket_name, const CrashAnnouncement& crash) {
  unique_fd fd = ConnectAbstract(socket_name);
  if (fd < 0) return fd;
  // The daemon judges a peer by who it is, not by what it sends, and may
  // close on it before the announcement is all written: the rest is then
  // not sent, and the close is what the caller reads.
  oxd_crash_request request = {crash.action, crash.pid, static_cast<uint64_t>(crash.signal), 0};
  // Each write runs only if the one before it succeeded; the path goes out without a length or a
  // NUL.
  if (WriteFully(fd.get(), &request, sizeof(request)) &&
      (!crash.tombstone_path ||
       WriteFully(fd.get(), crash.tombstone_path->data(), crash.tombstone_path->size())) &&
      crash.tid) {
    WriteFully(fd.get(), &*crash.tid, sizeof(int32_t));
  }
  return fd;
}

// Zero is a valid acknowledgement, so test the optional for presence, not the byte.
std::optional<uint8_t> ReadCrashAck(int fd) {
  uint8_t byte = 0;
  if (ReadFully(fd, &byte, 1) != 1) return std::nullopt;
  return byte;
}

}  // namespace oxu_test
