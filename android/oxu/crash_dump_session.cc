// The crash dumper's session. The crash dumper has written a temporary
// tombstone and waits on the connection: the daemon copies the tombstone into
// a new package, tells the dumper where (or whether) to write its own dump,
// writes the main text and always ends with a one-byte acknowledgement.
#include "crash_dump_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include <android-base/unique_fd.h>
#include <cutils/properties.h>

#include "command_runner.h"
#include "critical_module.h"
#include "dashboard.h"
#include "listening_socket.h"
#include "liboxd.h"
#include "oxd_cmd_record.h"
#include "oxd_log.h"
#include "oxd_property.h"
#include "package_completion.h"
#include "package_main_text.h"
#include "package_open.h"
#include "pending_parts.h"
#include "report_filter.h"
#include "signal_name.h"

using android::base::unique_fd;

namespace {

constexpr char kSession[] = "oxd_crash_dump_session";
constexpr char kLogProperty[] = "vendor.debug.qrn.oxu.log";
constexpr char kTempFolder[] = "/data/oxu_exp/temp";
constexpr int kReplyWaitMs = 5000;
constexpr int kForwarderWaitMs = 30000;
constexpr int kForwarderRequestSeconds = 20;
constexpr int kForwarderDoneSeconds = 240;
constexpr uint32_t kClassNative = 3;

const char* const kCritical[] = {
    "system_server", "surfaceflinger", "zygote", "mediaserver", "netd", "system/bin/vr_hwc",
    "system/bin/servicemanager", "android.hardware.graphics.composer@",
    "android.hardware.graphics.allocator@2.0-service",
    "android.hardware.graphics.allocator@4.0-service-korvanel"};

bool Contains(const char* text, const char* part) { return strstr(text, part) != nullptr; }

// The answer the core forwarder reads: status and the COREDUMP path.
struct CoreDumpAnswer {
  uint32_t status;
  char path[128];
};
static_assert(sizeof(CoreDumpAnswer) == 132, "core-dump answer is 132 bytes");

bool WriteAll(int fd, const void* data, size_t size) {
  return TEMP_FAILURE_RETRY(write(fd, data, size)) > 0;
}

// The real-time monitor is kicked only for the processes it watches.
bool WatchedByMonitor(const char* module) {
  return Contains(module, "system_server") || Contains(module, "surfaceflinger") ||
         Contains(module, "logd");
}

void SetRtMonitorTimeout(int seconds) {
  const char* path = "/dev/RT_Monitor";
  unique_fd fd(open(path, O_RDONLY | O_CLOEXEC));
  if (fd < 0) {
    OXD_LOGD("RT Monitor ERROR: open %s failed.\n", path);
    return;
  }
  OXD_LOGD("OXUIOCTL_RT_MON_Kick IOCTL: %ds\n", seconds);
  ioctl(fd.get(), 0x8004700aUL, static_cast<unsigned long>(seconds | 0x1000));
}

void NotifyCameraDumpStatus(const char* module) {
  if (!Contains(module, "camerahalserver")) return;
  unique_fd fd(open("/dev/oxd0", O_RDONLY | O_CLOEXEC));
  if (fd < 0) {
    OXD_LOGE("%s: open device failed, %s\n", kSession, strerror(errno));
    return;
  }
  uint32_t on = 1;
  if (ioctl(fd.get(), 0x80047015UL, &on) < 0) {
    OXD_LOGE("%s: Failed to notify oxd driver dump status for %s, error: %s", kSession, module,
             strerror(errno));
  } else {
    OXD_LOGI("%s: notify oxd driver dump status for %s", kSession, module);
  }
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

std::string DumpPath(const oxd_report_record* record) {
  int choice = oxd_mini_dump();
  if (choice == 0) return "dump_disable";
  char path[4200];
  oxd_curr_log_path_gen(record, path, sizeof(path), choice == 1 ? "MINIDUMP" : "NCOREDUMP");
  unique_fd fd(open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd < 0) return "dump_disable";
  fd.reset();
  chmod(kTempFolder, 0777);
  chmod(path, 0666);
  return path;
}

void WriteMainText(oxd_report_record* record, const oxd_cmd_record& descriptor,
                   const unique_fd& fd) {
  oxd_report_dump_header(record, fd.get());
  _iLOG(fd.get(), 1, "Exception Class: %s\n", get_msg_exp_name(&descriptor));
  _iLOG(fd.get(), 1, "Exception Type: %s\n\n", record->exp_type);
  _iLOG(fd.get(), 1, "Current Executing Process: \n  %s\n  %s\n\n", record->process,
        record->module);
  fop_safe_write(fd.get(), "Backtrace: \n", 12);
  fop_safe_write(fd.get(), record->backtrace, strlen(record->backtrace));
  oxd_report_dump_footer(record, fd.get());
}

// The crash dumper is gone: re-raise the crash in the process if it still
// runs under its name, so it does not live on half-dumped.
void AcknowledgementFailed(const oxd_report_record* record) {
  int signal_number = oxu_signal_of_exp_type(record->exp_type);
  OXD_LOGE("%s ack crash_dump fail: %s\n", kSession, strerror(errno));
  char name[64] = {};
  // A pid whose name cannot be read is gone (or not ours to judge): no
  // signal goes to whatever may hold that number now.
  if (record->pid <= 0 || oxu_get_process_name_by_pid(record->pid, name, sizeof(name)) < 0 ||
      !Contains(record->module, name)) {
    OXD_LOGE("process(%d:%s) has exited\n", record->pid, record->module);
    return;
  }
  if (signal_number > 0) {
    kill(record->pid, signal_number);
    OXD_LOGE("sent %d to %d\n", signal_number, record->pid);
  } else {
    kill(record->pid, SIGKILL);
    OXD_LOGE("send SIGKILL to %d\n", record->pid);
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
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 4) != 0) {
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
  struct pollfd ready = {listening, POLLIN, 0};
  if (poll(&ready, 1, kForwarderWaitMs) != 1 || !(ready.revents & POLLIN)) {
    OXD_LOGE("Wait for core forwarder timeout or error");
    listener.reset();
    ReadAndLog("/proc/sys/kernel/core_pattern");
    ReadAndLog("/proc/sys/fs/suid_dumpable");
    save_files_extra(record, "_CORE_POST");
    OXD_LOGD("Finished post log dump in case of timeout");
    return;
  }
  unique_fd connection(accept4(listening, nullptr, nullptr, SOCK_CLOEXEC));
  if (connection < 0) {
    OXD_LOGE("unable to accept core forwarder connection (%s)", strerror(errno));
    return;
  }
  // The accepted socket inherits no flags; the timed reads below poll.
  uint32_t request[2] = {};
  if (fop_safe_read_timeout(connection.get(), request, sizeof(request),
                            kForwarderRequestSeconds) <= 0) {
    OXD_LOGE("Fail to read req from core forwarder, %s", strerror(errno));
    return;
  }
  int forwarder = static_cast<int>(request[1]);
  OXD_LOGI("Got core forwarder from %d", forwarder);
  if (oxu_load_is_customer_built() && oxu_load_is_user_built()) chmod(kTempFolder, 0777);
  CoreDumpAnswer answer = {};
  get_curr_coredump_file(record, answer.path, sizeof(answer.path));
  if (!WriteAll(connection.get(), &answer, sizeof(answer))) {
    OXD_LOGE("Fail to write response from oxd coredump receiver, %s", strerror(errno));
    return;
  }
  char done = 0;
  if (fop_safe_read_timeout(connection.get(), &done, 1, kForwarderDoneSeconds) <= 0 &&
      errno == ETIME) {
    OXD_LOGE("Wait core forwarder(%d) time out", forwarder);
  } else {
    OXD_LOGI("Wait core forwarder(%d) completed", forwarder);
  }
}

int oxd_crash_dump_session(oxd_report_record* record, int connection) {
  int result = -1;
  bool kicked = false;
  bool written = false;
  int forwarder_socket = -1;
  oxd_cmd_record descriptor = {};
  struct ucred cred;
  if (!oxd_peer_credentials(connection, &cred)) {
    OXD_LOGE("cannot get credentials\n");
    AcknowledgementFailed(record);
  } else {
    record->exp_class = kClassNative;
    if (Contains(record->module, "logd")) {
      set_oxu_log_route(0);
      property_set(kLogProperty, "disable");
    }
    bool critical = false;
    for (const char* name : kCritical) critical = critical || Contains(record->module, name);
    record->level = critical ? 0 : 1;
    descriptor.cmd = critical ? 11 : 12;
    descriptor.arg = kClassNative;
    if (!Skipped(record, descriptor)) {
      NotifyCameraDumpStatus(record->module);
      if (WatchedByMonitor(record->module)) {
        SetRtMonitorTimeout(600);
        kicked = true;
      }
      OXD_LOGI("Dumping EXP/%s\n", get_msg_exp_name(&descriptor));
      unique_fd main_text(oxd_report_dump_open(record));
      if (main_text < 0) {
        OXD_LOGE("%s: oxd_report_dump_open failed\n", kSession);
      } else {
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
            std::string path = DumpPath(record);
            if (WriteAll(connection, path.data(), path.size())) {
              OXD_LOGE("%s: writing %s path", kSession, path.c_str());
            } else {
              OXD_LOGE("%s: write socket fail", kSession);
            }
            if (oxd_report_filter_dump_enabled(&descriptor)) {
              forwarder_socket = coredump_socket_create(record->pid);
            }
            WriteMainText(record, descriptor, main_text);
            oxd_report_dumpstate(record, record->pid, record->tid, record->exp_class);
            written = true;
            result = 0;
          }
        }
      }
    }
    char ack = 0;
    if (TEMP_FAILURE_RETRY(write(connection, &ack, 1)) != 1) AcknowledgementFailed(record);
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
  if (kicked) SetRtMonitorTimeout(570);
  return result;
}
