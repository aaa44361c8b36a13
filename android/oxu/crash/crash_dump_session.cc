// The crash dumper's session. The crash dumper has written a temporary
// tombstone and waits on the connection: the daemon copies the tombstone into
// a new package, tells the dumper where (or whether) to write its own dump,
// writes the main text and always ends with a one-byte acknowledgement.
#include "crash_dump_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>

#include <android-base/unique_fd.h>
#include <cutils/properties.h>

#include "command_runner.h"
#include "core_dump_answer.h"
#include "crash_peer_check.h"
#include "crash_session_shared.h"
#include "dashboard.h"
#include "listening_socket.h"
#include "liboxd.h"
#include "oxd_cmd_record.h"
#include "oxd_log.h"
#include "oxd_property.h"
#include "package_completion.h"
#include "package_main_text.h"
#include "package_open.h"
#include "process_policy.h"
#include "report_filter.h"
#include "report_record.h"
#include "signal_name.h"

using android::base::unique_fd;

namespace {

constexpr char kSession[] = "oxd_crash_dump_session";
constexpr char kLogProperty[] = "vendor.debug.qrn.oxu.log";
constexpr mode_t kDumpFileMode = 0660;
constexpr int kReplyWaitMs = 5000;
constexpr int kForwarderWaitMs = 30000;
// A forwarder the kernel started while the crashed process was dumping
// its core may connect just after the process is gone.
constexpr int kForwarderGraceMs = 3000;
constexpr int kForwarderRequestSeconds = 20;
constexpr int kForwarderDoneSeconds = 240;
bool Contains(const char* text, const char* part) { return strstr(text, part) != nullptr; }

// Process descriptors through the system calls: Debian 12's first glibc
// packages declare the <sys/pidfd.h> wrappers without C linkage, so C++
// code calling them does not link against those packages.
int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSendSignal(int pidfd, int signal_number) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0));
}

bool WriteAll(int fd, const void* data, size_t size) {
  return TEMP_FAILURE_RETRY(write(fd, data, size)) > 0;
}

// The first skip rule that holds, logged; false when the crash is reported.
bool Skipped(oxd_report_record* record, const oxd_cmd_record& descriptor) {
  const char* module = record->module;
  if ((Contains(module, "Cts") || Contains(module, "cts") || Contains(module, "traced")) &&
      oxd_property("persist.vendor.qrn.oxu.skip.cts.ne", "yes") == "yes") {
    OXD_LOGE("skip %s NE", module);
    return true;
  }
  if (oxd_property_int("persist.vendor.qrn.oxu.filter").value_or(1) == 1 &&
      strcmp(module, "UNKNOWN") != 0 && oxd_is_untrusted_label(record->pid) &&
      !oxd_is_prebuilt_package(module)) {
    OXD_LOGE("Skipped - do not care third party apk");
    return true;
  }
  if (dashboard_record_update(record) != 0) {
    OXD_LOGV("%s - skipped \n", kSession);
    return true;
  }
  if (!oxd_report_filter(&descriptor)) {
    OXD_LOGI("%s: oxd_report_filter asked to skip\n", kSession);
    return true;
  }
  return false;
}

// The file the crash dumper writes its dump into. It belongs to the crash
// dumper (the peer of the connection), not to everyone: it will hold the
// crashed process's memory. The dumper reaches it by name through the
// package folder, in which it may not create, rename or remove anything.
std::string DumpPath(const oxd_report_record* record, const struct ucred& crash_dumper) {
  int choice = oxd_mini_dump();
  if (choice == 0) return "dump_disable";
  std::string path = oxd_make_peer_file(record, choice == 1 ? "MINIDUMP" : "NCOREDUMP",
                                        kDumpFileMode, crash_dumper.uid, crash_dumper.gid);
  return path.empty() ? "dump_disable" : path;
}

// The crash dumper is gone: re-raise the crash in the process if it still
// runs under its name, so it does not live on half-dumped.
// process: a pidfd taken when the session learnt the pid, so a number the
// kernel has since handed to another process is never signalled.
void AcknowledgementFailed(const oxd_report_record* record, int process) {
  int signal_number = oxu_signal_of_exp_type(record->exp_type);
  OXD_LOGE("%s ack crash_dump fail: %s\n", kSession, strerror(errno));
  char name[64] = {};
  // A pid whose name cannot be read is gone (or not ours to judge): no
  // signal goes to whatever may hold that number now.
  if (process < 0 || oxu_get_process_name_by_pid(record->pid, name, sizeof(name)) < 0 ||
      !Contains(record->module, name)) {
    OXD_LOGE("process(%d:%s) has exited\n", record->pid, record->module);
    return;
  }
  if (signal_number > 0) {
    if (PidfdSendSignal(process, signal_number) == 0) {
      OXD_LOGE("sent %d to %d\n", signal_number, record->pid);
    } else {
      OXD_LOGE("process(%d:%s) has exited\n", record->pid, record->module);
    }
  } else if (PidfdSendSignal(process, SIGKILL) == 0) {
    OXD_LOGE("send SIGKILL to %d\n", record->pid);
  } else {
    OXD_LOGE("process(%d:%s) has exited\n", record->pid, record->module);
  }
}

// Whether a configured forwarder program is there to be started.
bool ForwarderInstalled() {
  for (const std::string& program : oxd_crash_peer_programs(CrashPeerKind::kCoreForwarder)) {
    struct stat st;
    if (stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(program.c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

// Waits for a forwarder the intake would accept; invalid when none came.
// Another peer is refused and the wait goes on: the name of the socket is
// no secret. The wait ends early once the crashed process is gone (its
// forwarder, if any, has been started by then).
unique_fd AcceptForwarder(const oxd_report_record* record, int listening) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kForwarderWaitMs);
  unique_fd process(record->pid > 0 ? PidfdOpen(record->pid) : -1);
  bool gone = record->pid > 0 && process < 0;
  for (;;) {
    if (gone) {
      OXD_LOGI("%s: process %d is gone", "coredump_socket_receive", record->pid);
      deadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(kForwarderGraceMs));
      process.reset();
      gone = false;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return unique_fd();
    struct pollfd ready[2] = {{listening, POLLIN, 0}, {process.get(), POLLIN, 0}};
    int waited = poll(ready, process >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (waited < 0) return unique_fd();  // an interrupted wait counts as a failure
    if (waited == 0) return unique_fd();
    if (process >= 0 && ready[1].revents != 0) gone = true;
    if (!(ready[0].revents & POLLIN)) continue;
    unique_fd connection(accept4(listening, nullptr, nullptr, SOCK_CLOEXEC));
    if (connection < 0) {
      OXD_LOGE("unable to accept core forwarder connection (%s)", strerror(errno));
      continue;
    }
    struct ucred cred;
    if (oxd_peer_credentials(connection.get(), &cred) &&
        oxd_crash_peer_is(CrashPeerKind::kCoreForwarder, cred.pid, cred.uid)) {
      return connection;
    }
    OXD_LOGE("%s: refused a peer that is not the core forwarder", "coredump_socket_receive");
  }
}

void ReadAndLog(const char* path) {
  char value[513] = {};
  int got = fop_file_read_string(path, value, 512);
  if (got >= 0) {
    OXD_LOGD("Read %s ok value is: %s", path, value);
  } else {
    OXD_LOGE("Read %s error ret: %d, %s", path, got, strerror(errno));
  }
}

}  // namespace

bool oxd_is_start_dumping(const char* reply, int length) {
  static const char kStart[] = "start dumping";
  constexpr int kLength = sizeof(kStart) - 1;
  if (length < kLength || memcmp(reply, kStart, kLength) != 0) return false;
  return length == kLength || (length == kLength + 1 && reply[kLength] == '\0');
}

int read_resp(int connection, char buffer[32]) {
  struct pollfd ready = {connection, POLLIN, 0};
  int rc = TEMP_FAILURE_RETRY(poll(&ready, 1, kReplyWaitMs));
  if (rc == 0) {
    OXD_LOGE("%s: Timed out reading ack from oxu_oxd\n", "read_resp");
    return 0;
  }
  if (rc < 0) {
    OXD_LOGE("%s: Error(ret:%d) reading ack from oxu_oxd: %s\n", "read_resp", rc, strerror(errno));
    return -1;
  }
  ssize_t n = TEMP_FAILURE_RETRY(read(connection, buffer, 32));
  if (n < 0) {
    OXD_LOGE("%s: Failed read ack from oxu_oxd: %s\n", "read_resp", strerror(errno));
    return -1;
  }
  return static_cast<int>(n);
}

int oxd_mini_dump() {
  std::string value = oxd_property("persist.vendor.oxuv.core.dump", "default");
  bool gki = is_convert_64() != 0;
  bool dynamic = oxd_dynamic_coredump() != 0;
  if (value == "enable" && !gki && dynamic) {
    OXD_LOGI("kernel coredump, skip mini or native coredump on Non-GKI platform");
    return 0;
  }
  if (value == "enable" && gki && dynamic) {
    OXD_LOGI("native coredump, skip mini or kernel coredump on GKI platform");
    return 2;
  }
  if (value == "both" && !gki && dynamic) {
    OXD_LOGI("native coredump, start to dump firstly");
    return 2;
  }
  return 1;
}

int coredump_socket_create(int pid) {
  OXD_LOGD("%s: %d\n", "coredump_socket_create", pid);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  int n = snprintf(address.sun_path + 1, 58, "com.qrn.oxu.core_forwarder.%d", pid);
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 +
                                            std::min(n, 57));
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    OXD_LOGE("failed to get socket 'com.qrn.oxu.oxd_64'");
    return -1;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    // Someone else holds the name: whoever it is, the daemon does not
    // serve the forwarder through it.
    if (errno == EADDRINUSE) {
      OXD_LOGE("%s: %s is taken by another process", "coredump_socket_create",
               address.sun_path + 1);
    } else {
      OXD_LOGE("failed to listen on control socket '%d': %s", fd, strerror(errno));
    }
    close(fd);
    return -1;
  }
  if (listen(fd, 4) != 0) {
    OXD_LOGE("failed to listen on control socket '%d': %s", fd, strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

void save_files_extra(oxd_report_record* record, const char* suffix) {
  if (record == nullptr) {
    OXD_LOGE("Unexpected null pointer in %s\n", "save_files_extra");
    return;
  }
  std::string folder = record->db_path;
  copy_process({"/system/bin/dmesg", "-S"}, folder + "/SYS_KERNEL_LOG" + suffix, 15);
  // The log goes straight to its file: no shell is asked to read the path.
  copy_process({"/system/bin/logcat", "-d", "-v", "threadtime", "*:v"},
               folder + "/SYS_ANDROID_LOG" + suffix, 15);
}

void coredump_socket_receive(oxd_report_record* record, int listening) {
  OXD_LOGD("%s: %d\n", "coredump_socket_receive", listening);
  unique_fd listener(listening);
  unique_fd connection;
  if (!ForwarderInstalled()) {
    OXD_LOGI("%s: no core forwarder is installed", "coredump_socket_receive");
  } else {
    connection = AcceptForwarder(record, listening);
  }
  listener.reset();
  if (connection < 0) {
    OXD_LOGE("Wait for core forwarder timeout or error");
    ReadAndLog("/proc/sys/kernel/core_pattern");
    ReadAndLog("/proc/sys/fs/suid_dumpable");
    save_files_extra(record, "_CORE_POST");
    OXD_LOGD("Finished post log dump in case of timeout");
    return;
  }
  uint32_t request[2] = {};
  if (oxd_read_within(connection.get(), request, sizeof(request), kForwarderRequestSeconds) <= 0) {
    OXD_LOGE("Fail to read req from core forwarder, %s", strerror(errno));
    return;
  }
  int forwarder = static_cast<int>(request[1]);
  OXD_LOGI("Got core forwarder from %d", forwarder);
  oxd_core_dump_answer answer = {};
  get_curr_coredump_file(record, answer.path, sizeof(answer.path));
  if (!WriteAll(connection.get(), &answer, sizeof(answer))) {
    OXD_LOGE("Fail to write response from oxd coredump receiver, %s", strerror(errno));
    return;
  }
  char done = 0;
  int got = oxd_read_within(connection.get(), &done, 1, kForwarderDoneSeconds);
  if (got == 1) {
    OXD_LOGI("Wait core forwarder(%d) completed", forwarder);
  } else if (got < 0 && errno == ETIMEDOUT) {
    OXD_LOGE("Wait core forwarder(%d) time out", forwarder);
  } else {
    OXD_LOGE("Wait core forwarder(%d) ended without its byte", forwarder);
  }
}

int oxd_crash_dump_session(oxd_report_record* record, int connection) {
  int result = -1;
  bool kicked = false;
  bool written = false;
  int forwarder_socket = -1;
  oxd_cmd_record descriptor = {};
  // The crashed process is held by the crash dumper until the
  // acknowledgement, so its pid cannot be reused before this point.
  unique_fd process(record->pid > 0 ? PidfdOpen(record->pid) : -1);
  struct ucred cred;
  if (!oxd_peer_credentials(connection, &cred)) {
    OXD_LOGE("cannot get credentials\n");
    AcknowledgementFailed(record, process.get());
  } else {
    record->exp_class = kClassNative;
    if (Contains(record->module, "logd")) {
      set_oxu_log_route(0);
      property_set(kLogProperty, "disable");
    }
    oxd_classify_crash(record, &descriptor, oxd_crash_dump_session_critical());
    if (!Skipped(record, descriptor)) {
      unique_fd main_text(oxd_begin_crash_dump(kSession, record, descriptor, &kicked));
      if (main_text >= 0) {
        char copy[4200];
        oxd_curr_log_path_gen(record, copy, sizeof(copy), "_exp_detail.txt");
        fop_copy_file(record->detail, copy);
        if (!WriteAll(connection, "copy done", 9)) {
          OXD_LOGE("%s: write crash_temporary_file_notify fail", kSession);
        } else {
          OXD_LOGE("%s: writing crash_temporary_file_notify successfully", kSession);
          char reply[32];
          int got = read_resp(connection, reply);
          if (got <= 0 || !oxd_is_start_dumping(reply, got)) {
            OXD_LOGE("%s: read_resp failed\n", kSession);
          } else {
            std::string path = DumpPath(record, cred);
            if (WriteAll(connection, path.data(), path.size())) {
              OXD_LOGE("%s: writing %s path", kSession, path.c_str());
            } else {
              OXD_LOGE("%s: write socket fail", kSession);
            }
            if (oxd_report_filter_dump_enabled(&descriptor)) {
              forwarder_socket = coredump_socket_create(record->pid);
            }
            oxd_write_crash_report(record, descriptor, main_text.get(), false);
            oxd_report_dumpstate(record, record->pid, record->tid, record->exp_class);
            written = true;
            result = 0;
          }
        }
      }
    }
    char ack = 0;
    if (TEMP_FAILURE_RETRY(write(connection, &ack, 1)) != 1) {
      AcknowledgementFailed(record, process.get());
    }
  }
  if (forwarder_socket >= 0) {
    if (oxd_report_filter_dump_enabled(&descriptor)) {
      coredump_socket_receive(record, forwarder_socket);
    } else {
      close(forwarder_socket);
    }
  }
  if (written) oxd_report_complete(record);
  if (oxu_log_route() != 1) property_set(kLogProperty, "");
  if (kicked) set_rt_monitor_timeout(kRtMonitorNormal);
  return result;
}
