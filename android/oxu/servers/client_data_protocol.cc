/*
 * Questions a client over its socket and turns the answers into a report. A question is one
 * fixed-size command record; the answer is another such record, whose len announces the payload
 * bytes behind it. oxd_report_dump_cmd drives this: SendRequest, ReadAnswer and ReadPayload have
 * to run in that order, and the payload must be read off whole or the next answer would start in
 * the middle of it. The result goes to the main file, into the record or into a file of its own in
 * the package. Reads are bounded both by their own time limits and by the deadline of the client's
 * session.
 */
#include "client_data_protocol.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>

#include "client_named_files.h"
#include "client_session.h"
#include "fd_passing.h"
#include "kernel_version.h"
#include "liboxd.h"
#include "listening_socket.h"
#include "oxd_cmd_record.h"
#include "oxd_log.h"
#include "package_main_text.h"

using android::base::unique_fd;

namespace {

constexpr int kAnswerSeconds = 3;
constexpr int kAckSeconds = 10;
constexpr int kWaitMs = 100;
// 30 waits of 100 ms make about 3 seconds of silence; data received starts the count afresh.
constexpr int kMaxWaits = 30;  // consecutive 100 ms waits without data
constexpr char kLogMuch[] = "Android log much";
constexpr char kDetailFile[] = "_exp_detail.txt";
constexpr char kUserInfoFile[] = "current-ke-userspace_info";

// Numbers the requests of oxd_report_dump_cmd; get_process_name_by_sfd sends a fixed 0xFFFFFFFF
// and leaves the counter alone.
uint32_t g_sequence = 0;

bool SendRequest(int connection, uint32_t command, uint32_t seq) {
  oxd_cmd_record request = {0, command, seq, 0, 0, 0};
  OXD_LOGV("Write: %s.%s, seq:%x\n", oxu_oxd_get_cmd_type_name(0),
           oxu_oxd_get_cmd_name(static_cast<int>(command)), seq);
  // A client that went away is a failed request, not a signal.
  return TEMP_FAILURE_RETRY(send(connection, &request, sizeof(request), MSG_NOSIGNAL)) ==
         static_cast<ssize_t>(sizeof(request));
}

// True when a whole record arrived in time; a short read counts as a failure. The caller then has
// to take the answer->len bytes that follow.
bool ReadAnswer(int connection, const char* function, uint32_t command, oxd_cmd_record* answer) {
  if (oxd_read_within_ms(connection, answer, sizeof(*answer),
                         oxd_client_wait_ms(kAnswerSeconds * 1000)) !=
      static_cast<int>(sizeof(*answer))) {
    int error = errno;
    OXD_LOGE("%s: read command response %d failed(%d), %s", function, command, error,
             strerror(error));
    return false;
  }
  OXD_LOGV("Read: %s.%s, seq:%x, %x, %x\n",
           oxu_oxd_get_cmd_type_name(static_cast<int>(answer->cmd_type)),
           oxu_oxd_get_cmd_name(static_cast<int>(answer->cmd)), answer->seq, answer->arg,
           answer->len);
  return true;
}

// The payload of an answer as a text, or false when it could not be read.
bool ReadPayload(int connection, const oxd_cmd_record& answer, uint32_t limit,
                 std::string* payload) {
  uint32_t wanted = answer.len;
  if (wanted > limit) {
    OXD_LOGW("data len too long: %d, cutting\n", answer.len);
    wanted = limit;
  }
  std::vector<char> buffer(wanted);
  // At most limit bytes are kept, but the announced length is read off: with a limit of 4096 and a
  // len of 5000, 4096 bytes stay and 904 are thrown away.
  if (safe_read_and_discard(connection, buffer.data(), wanted, answer.len) != 0) return false;
  // The last kept byte gives way to the terminator: "abc" sent without one becomes "ab". A len of
  // 0 gives an empty payload and still succeeds.
  if (wanted > 0 && buffer[wanted - 1] != '\0') {
    OXD_LOGD("data didn't end with 0\n");
    buffer[wanted - 1] = '\0';
  }
  payload->assign(buffer.data(), wanted);
  return true;
}

// A payload still counts its terminator and whatever follows an inner zero; this cuts it at the
// first zero.
std::string Text(const std::string& payload) { return std::string(payload.c_str()); }

void WriteFramed(int main_fd, const char* prefix, const std::string& body, const char* suffix) {
  fop_safe_write(main_fd, prefix, strlen(prefix));
  fop_safe_write(main_fd, body.data(), body.size());
  fop_safe_write(main_fd, suffix, strlen(suffix));
}

// "T1" and "T2" give "T1 @ T2", cut to 63 characters.
std::string AddTriggerTime(const char* exp_time, const std::string& trigger) {
  return (std::string(exp_time) + " @ " + trigger).substr(0, 63);
}

void TakeTriggerTime(oxd_report_record* record, const std::string& payload) {
  size_t at = payload.find("Trigger time:");
  if (at == std::string::npos) return;
  char trigger[48] = {};
  // From "app Trigger time:[12:30:05]" this takes 12:30:05, at most 47 characters up to the
  // closing bracket, which fit trigger with their terminator. With nothing between the brackets
  // the scan fails and exp_time stays as it is.
  if (sscanf(payload.c_str() + at, "Trigger time:[%47[^]]]", trigger) == 1) {
    oxd_copy_text(record->exp_time, AddTriggerTime(record->exp_time, trigger));
  }
}

unique_fd OpenUserInfo(const oxd_report_record* record) {
  std::string path = PackagePath(record, kUserInfoFile, 4095);
  // O_APPEND lets the stack and the maps answers share this file in the order they arrive.
  unique_fd fd(open(path.c_str(), O_CREAT | O_APPEND | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd < 0) OXD_LOGE("open file fail (%s) (%s)\n", path.c_str(), strerror(errno));
  return fd;
}

}  // namespace

// Fills buffer with exactly wanted bytes, then drops what was announced beyond them. Returns 0 on
// success and -1 on a timeout, a read error or a connection closed before the wanted bytes were
// complete.
int safe_read_and_discard(int connection, void* buffer, size_t wanted, size_t announced) {
  int flags = fcntl(connection, F_GETFL);
  // A blocking read could outlast the deadline check in step. The connection stays non-blocking
  // after the return.
  if (flags >= 0) fcntl(connection, F_SETFL, flags | O_NONBLOCK);
  char* out = static_cast<char*>(buffer);
  size_t have = 0;
  int waits = 0;
  ssize_t last = 0;
  // Makes one read attempt: 1 means go on, 0 the end of the stream while discarding, -1 give up. A
  // 1 does not promise data: after a signal or a wait last is -1, so both loops look at last
  // before they count.
  auto step = [&](char* to, size_t size, bool discarding) -> int {
    // However the client paces its bytes, its session has an end.
    if (oxd_client_deadline_passed()) {
      OXD_LOGW("%s: timed out reading (%u, %u)\n", "safe_read_and_discard",
               static_cast<unsigned>(announced), static_cast<unsigned>(last));
      return -1;
    }
    last = read(connection, to, size);
    if (last > 0) {
      waits = 0;  // the budget is for a stalled client, not for a slow one
      return 1;
    }
    if (last == 0) {
      // By then the wanted bytes are complete, so a client that closes early during the surplus is
      // no failure.
      if (discarding) return 0;
      OXD_LOGE("read from closed handle?\n");
      return -1;
    }
    if (errno == EINTR) return 1;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (++waits > kMaxWaits) {
        OXD_LOGW("%s: timed out reading (%u, %u)\n", "safe_read_and_discard",
                 static_cast<unsigned>(announced), static_cast<unsigned>(last));
        return -1;
      }
      struct pollfd pfd = {connection, POLLIN, 0};
      poll(&pfd, 1, oxd_client_wait_ms(kWaitMs));
      return 1;
    }
    OXD_LOGE("read failure? %u, %s\n", static_cast<unsigned>(last), strerror(errno));
    return -1;
  };
  while (have < wanted) {
    int rc = step(out + have, wanted - have, false);
    if (rc < 0) return -1;
    if (last > 0) have += static_cast<size_t>(last);
  }
  size_t surplus = announced > wanted ? announced - wanted : 0;
  char drop[1024];
  while (surplus > 0) {
    int rc = step(drop, std::min(surplus, sizeof(drop)), true);
    if (rc < 0) return -1;
    if (rc == 0) break;
    if (last > 0) surplus -= static_cast<size_t>(last);
  }
  return 0;
}

// Lets the client write the file itself: creates it in the package, passes its descriptor over the
// socket and waits for the client to say that it is done. The outcome is only logged, so the
// caller goes on either way.
void notify_client_dump(int connection, const oxd_report_record* record, const char* name) {
  if (name == nullptr) {
    OXD_LOGE("%s: filename is null\n", "notify_client_dump");
    return;
  }
  std::string path = PackagePath(record, name, 127);
  unique_fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd < 0) {
    OXD_LOGE("open file failed\n");
    return;
  }
  // The client expects the descriptor with a 2-byte message.
  if (send_file_descriptor(connection, fd.release()) < 0) {
    OXD_LOGE("send file descriptor failed\n");
  }
  char ack[15] = {};
  // Both messages fill 14 bytes: "send data end" is 13 characters and a zero, "send data fail" is
  // 14 without one, hence strncmp for the latter. The 15th byte of ack stays zero and ends the
  // string.
  if (oxd_read_within_ms(connection, ack, 14, oxd_client_wait_ms(kAckSeconds * 1000)) != 14) {
    OXD_LOGE("%s: read client notify failed(%d), err: %s", "notify_client_dump", errno,
             strerror(errno));
    return;
  }
  if (strcmp(ack, "send data end") == 0) {
    OXD_LOGI("received client message 'send data end' successfully!\n");
  } else if (strncmp(ack, "send data fail", 14) == 0) {
    OXD_LOGI("received client message 'send data fail' successfully!\n");
  }
}

// Asks for the process name (command 3) without a report record. Returns -1 and leaves buffer
// alone when the exchange fails or the client has no data; otherwise the name is cut to size.
int get_process_name_by_sfd(char* buffer, size_t size, int connection) {
  if (!SendRequest(connection, 3, 0xFFFFFFFF)) return -1;
  oxd_cmd_record answer = {};
  if (!ReadAnswer(connection, "get_process_name_by_sfd", 3, &answer)) return -1;
  std::string payload;
  if (!ReadPayload(connection, answer, kPayloadLimit, &payload)) return -1;
  if (answer.arg == kOxdNoData) return -1;
  OXD_LOGD("  Process:%s\n", payload.c_str());
  if (size > 0) snprintf(buffer, size, "%s", payload.c_str());
  return 0;
}

// Puts one question to the client and files the answer by command. It returns 0 on every path, so
// a failed exchange shows only in the text the fallback writes.
int oxd_report_dump_cmd(oxd_report_record* record, int main_fd, int connection, uint32_t command,
                        const char* prefix, const char* suffix) {
  // Keeps the section in the main file when the client gives no answer: the record's own
  // crash_trace for command 5, its process_name for command 3, "N/A" for the others.
  auto fallback = [&] {
    const char* body = "N/A";
    if (command == 5) body = record->crash_trace;
    if (command == 3) body = record->process_name;
    _iLOG(main_fd, 1, "%s%s%s", prefix, body, suffix);
    return 0;
  };
  if (!SendRequest(connection, command, g_sequence++)) return fallback();
  // These two are answered by filling a file, not with a command record, so the code must not go
  // on to ReadAnswer.
  if (command == 44 || command == 45) {
    notify_client_dump(connection, record, command == 44 ? "PROCESS_FILE_STATE" : "PROCESS_MAPS");
    return 0;
  }
  oxd_cmd_record answer = {};
  if (!ReadAnswer(connection, "oxd_report_dump_cmd", command, &answer)) return fallback();
  std::string payload;
  if (!ReadPayload(connection, answer,
                   command == 4 ? kModulePayloadLimit : kPayloadLimit, &payload)) {
    return fallback();
  }
  // Remembered in a flag because the payload is cut below: the text is written whole here, and the
  // framed write at the end must not repeat it.
  const bool log_much = payload.find(kLogMuch) != std::string::npos;
  if (log_much) {
    // The whole text, past the usual limit; its terminator is not text.
    WriteFramed(main_fd, prefix, Text(payload), suffix);
    _iLOG(-1, 1, "%s", payload.c_str());
  }
  // Command 4 is read under a limit of its own; from here on at most kPayloadLimit - 1 bytes are
  // used for any command.
  if (payload.size() >= kPayloadLimit) payload.resize(kPayloadLimit - 1);
  // Checked only after the payload was read, so the next answer on the connection starts at its
  // own record.
  if (answer.arg == kOxdNoData) return 0;
  std::string text = Text(payload);

  switch (command) {
    case 2:
      OXD_LOGD("  Type:%s\n", text.c_str());
      oxd_copy_text(record->exp_type, text);
      break;
    case 3:
      OXD_LOGD("  Process:%s\n", text.c_str());
      oxd_copy_text(record->process, text);
      TakeTriggerTime(record, text);
      break;
    case 4:
      OXD_LOGD("  Module:%s\n", text.c_str());
      oxd_copy_text(record->module, text);
      break;
    case 5:
      OXD_LOGD("  Backtrace:%s\n", text.c_str());
      break;
    case 6: {
      OXD_LOGD("  Got data:%s\n", text.c_str());
      // Taken before the rewriting below, so detail keeps the text as the client sent it.
      if (record->exp_class == 1000 || record->exp_class == 0) oxd_copy_text(record->detail, text);
      if (record->exp_class == 1000) {
        TakeTriggerTime(record, text);
        char version[8] = {};
        current_load_kernel_version(version, sizeof(version));
        if (text.find("kernel-") == std::string::npos) {
          // The new head replaces the first character: with version 5.10, "<abc" becomes
          // "<crag/kernel-5.10/abc". payload is changed too, because the detail file is written
          // from it.
          std::string rewritten = std::string("<crag/kernel-") + version + "/" +
                                  (text.empty() ? std::string() : text.substr(1));
          text = rewritten.substr(0, kPayloadLimit - 1);
          payload = text;
        }
      }
      // With arg 1 the text and its framing go to DetailFromFile, and neither the detail file nor
      // the framed write below is done here.
      if (answer.arg == 1) {
        DetailFromFile(record, main_fd, connection, text, prefix, suffix);
        return 0;
      }
      std::string detail = PackagePath(record, kDetailFile, 4095);
      unique_fd out(open(detail.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_NOFOLLOW | O_CLOEXEC,
                         0600));
      if (out < 0) {
        OXD_LOGE("open file fail (%s) (%s)\n", detail.c_str(), strerror(errno));
      } else {
        fop_safe_write(out.get(), payload.data(), payload.size());
      }
      break;
    }
    case 22:
      OXD_LOGD("  Got data:%s\n", text.c_str());
      OXD_LOGD("coredump_by_file (%s)\n", text.c_str());
      FileForType(record, main_fd, connection, text, prefix, suffix);
      return 0;
    case 40: {
      OXD_LOGD("userspace Backtrace %d \n", answer.len);
      // Cleared first and copied no further than the shorter of payload and struct, so a short
      // answer leaves the rest zero. The dump function takes no data argument, so this has to be
      // filled before it is called.
      memset(&userstack_info, 0, sizeof(userstack_info));
      memcpy(&userstack_info, payload.data(), std::min(payload.size(), sizeof(userstack_info)));
      OXD_LOGD("OX_REQ_USERSPACEBACKTRACE \n");
      unique_fd out = OpenUserInfo(record);
      if (out >= 0) {
        dumpUserSpaceRegStackInfo2File(out.get());
        // With the stack in its own file the main file gets nothing; when that file could not be
        // opened, the break leads to the framed write instead.
        return 0;
      }
      break;
    }
    case 41:
      OXD_LOGD("userspace reg %d:\n", answer.len);
      // A shorter answer is dropped with nothing written to the report. The check also keeps the
      // len - 4 below positive: a len of 276 gives a RegLength of 272.
      if (answer.len < 100) return 0;
      memset(&userthread_reg, 0, sizeof(userthread_reg));
      memcpy(&userthread_reg, payload.data(), std::min(payload.size(), sizeof(userthread_reg)));
      for (int i = 0; i < 31; ++i) {
        OXD_LOGD("%016llx  ", static_cast<unsigned long long>(userthread_reg.regs[i]));
      }
      RegLength = static_cast<int32_t>(answer.len - 4);
      OXD_LOGD("userspace reg :OX_REQ_USER_REG,tid=%d,regLength=%d \n", userthread_reg.tid,
               RegLength);
      return 0;
    case 42: {
      OXD_LOGD("user maps length %d:\n", answer.len);
      memset(&usersmaps_info, 0, sizeof(usersmaps_info));
      memcpy(&usersmaps_info, payload.data(), std::min(payload.size(), sizeof(usersmaps_info)));
      OXD_LOGD("OX_REQ_MAPS \n");
      // Same path as command 40: the maps go to the shared file under a line with pid and length,
      // or to the main file if it cannot be opened.
      unique_fd out = OpenUserInfo(record);
      if (out >= 0) {
        _iLOG(out.get(), 0, "maps pid:%d,mapsLength:0x%x \n", usersmaps_info.pid,
              usersmaps_info.length);
        dumpUserMapsInfo2File(out.get());
        return 0;
      }
      break;
    }
    case 43:
      OXD_LOGD("trigger time: %s\n", text.c_str());
      oxd_copy_text(record->exp_time, AddTriggerTime(record->exp_time, text));
      break;
    default:
      OXD_LOGD("  Got data:%s\n", text.c_str());
      break;
  }
  // Reached by the commands that did not return from the switch with a file of their own; a text
  // with the log marker is already in the main file.
  if (!log_much) {
    WriteFramed(main_fd, prefix, text, suffix);
    _iLOG(-1, 1, "%s", text.c_str());
  }
  return 0;
}
