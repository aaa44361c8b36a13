#include "pre_dump.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>

#include "archive_scramble.h"
#include "command_runner.h"
#include "file_mode.h"
#include "helper_process.h"
#include "liboxd.h"
#include "oxd_log.h"
#include "oxd_settings.h"
#include "package_archive.h"
#include "package_file_copy.h"
#include "package_permissions.h"
#include "vendor_service.h"

using android::base::unique_fd;

namespace {

constexpr char kHangAnrTar[] = "/data/oxu_exp/hang_anr.tar";
constexpr char kPreHangFallbackTar[] = "/data/oxu_exp/pre_hang.tar";
constexpr char kVendorPreHangTar[] = "/data/vendor/oxu_exp/pre_hang.tar";
constexpr char kVendorHangAnrTar[] = "/data/vendor/oxu_exp/hang_anr.tar";
constexpr char kTar[] = "/system/bin/tar";
constexpr int kCommandSeconds = 15;
constexpr int kTarSeconds = 120;
constexpr gid_t kSystemGroup = 1000;

const std::vector<std::string> kTopCommand = {
    "/system/bin/top", "-b", "-n", "1", "-H", "-s", "6", "-o",
    "pid,tid,user,pr,ni,%cpu,s,virt,res,pcy,cmd,name"};

void RunAsOtherThreads() {
  struct sched_param param = {};
  if (pthread_setschedparam(pthread_self(), SCHED_OTHER, &param) != 0) {
    OXD_LOGE("pre_dump_log_file sched_setscheduler fail\n");
  }
}

// The folder, made when missing: 0775, or 0750 with group system on
// customer user builds. False when it still does not exist.
bool MakeFolder(const char* function, const char* path) {
  if (dir_is_exist(path) != 1) {
    if (oxd_customer_user_build()) {
      dop_create_dirs(path, 0750, 1);
      if (!oxd_set_owner(path, static_cast<uid_t>(-1), kSystemGroup)) {
        OXD_LOGW("%s: chown %s: %s", function, path, strerror(errno));
      }
    } else {
      dop_create_dirs(path, 0775, 1);
    }
  }
  struct stat st;
  if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
    OXD_LOGE("%s: Can't create directory %s, %s", function, path, strerror(errno));
    return false;
  }
  return true;
}

// The folder at path, held from before a helper starts: a helper's output
// goes only there.
unique_fd OpenFolder(const std::string& path) {
  return unique_fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Whether the folder held by fd is still the one at path: not removed, not
// replaced. Only then does what a helper leaves in it reach anyone.
bool StillAt(const unique_fd& folder, const std::string& path) {
  struct stat held = {}, named = {};
  return folder >= 0 && fstat(folder.get(), &held) == 0 && held.st_nlink > 0 &&
         lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

// The helper of each kind of pre-dump (named by its folder) while it runs,
// held by a descriptor of the process, so a number the kernel has since
// handed to another process is never taken for it, and the folder it fills.
// A helper that lost its folder is stopped without waiting for its end: at
// its end, which the loop sees, the request that stopped it (with any that
// came meanwhile) gets a helper of its own.
struct Helper {
  unique_fd process;
  pid_t pid = -1;  // the leader of its process group
  unique_fd folder;
  bool stopping = false;
  // What to start once a stopped helper has ended.
  const char* function = nullptr;
  void (*body)(const std::string&) = nullptr;
};

std::map<std::string, Helper>& Helpers() {
  static auto* running = new std::map<std::string, Helper>;
  return *running;
}

bool StillRuns(const unique_fd& process) {
  if (process < 0) return false;
  struct pollfd ended = {process.get(), POLLIN, 0};
  return poll(&ended, 1, 0) == 0;
}

// Kills a running helper with everything it started (its process group: a
// command it waits on ends with it, not at its own time limit). It has not
// ended, so it is not reaped, and the group's number is still its own.
bool Stop(const Helper& helper) {
  if (helper.pid > 0 && kill(-helper.pid, SIGKILL) == 0) return true;
  return syscall(SYS_pidfd_send_signal, helper.process.get(), SIGKILL, nullptr, 0) == 0 ||
         errno == ESRCH;
}

void StartHelper(const char* function, const char* folder,
                 void (*body)(const std::string&));

// Starts the helper a request waits for once the stopped one has ended.
void StartAfterStop(const std::string& folder) {
  Helper& running = Helpers()[folder];
  if (!running.stopping || StillRuns(running.process)) return;
  const char* function = running.function;
  void (*body)(const std::string&) = running.body;
  OXD_LOGI("%s: the pre-dump in %s lost its folder, stopped", function, folder.c_str());
  running = Helper{};
  StartHelper(function, folder.c_str(), body);
}

// A pre-dump runs for minutes beside the loop, in a helper process. At
// most one of each kind runs at a time: a request while one runs joins it
// when it will receive the helper's output, so pre-dumps neither overwrite
// each other's files nor multiply. A helper whose folder was removed or
// replaced meanwhile makes nothing anyone gets: it is stopped, and the
// request gets its own once the stopped one has ended.
void StartHelper(const char* function, const char* folder,
                 void (*body)(const std::string&)) {
  Helper& running = Helpers()[folder];
  if (running.stopping) {
    if (StillRuns(running.process)) {
      OXD_LOGI("%s: the pre-dump in %s is being stopped, this request waits for its end",
               function, folder);
    } else {
      StartAfterStop(folder);
    }
    return;
  }
  if (StillRuns(running.process)) {
    if (StillAt(running.folder, folder)) {
      OXD_LOGI("%s: the pre-dump in %s is running, this request joins it", function, folder);
      return;
    }
    if (!Stop(running)) {
      OXD_LOGE("%s: the pre-dump in %s lost its folder and cannot be stopped, nothing made",
               function, folder);
      return;
    }
    running.stopping = true;
    running.function = function;
    running.body = body;
    StartAfterStop(folder);
    return;
  }
  running = Helper{};
  if (!MakeFolder(function, folder)) {
    OXD_LOGE("%s: nothing made", function);
    return;
  }
  unique_fd made = OpenFolder(folder);
  const std::string failure = std::string(function) + ": pthread_create fail\n";
  const std::string path = folder;
  const pid_t helper = oxd_start_helper(failure.c_str(), [&] { body(path); });
  if (helper <= 0) {
    OXD_LOGE("%s: nothing made", function);
    return;
  }
  running.process.reset(static_cast<int>(syscall(SYS_pidfd_open, helper, 0)));
  running.pid = helper;
  running.folder = std::move(made);
  OXD_LOGI("%s: pre-dump in %s started (helper %d)", function, folder, static_cast<int>(helper));
}

// The helper's last lines: "finished" at its end, after a line saying that
// nothing was made when its output is not in its folder or that folder is
// no longer where its readers look.
void LogEnd(const char* function, const unique_fd& folder, const std::string& path,
            const char* output) {
  struct stat st = {};
  if (!StillAt(folder, path)) {
    OXD_LOGE("%s: pre-dump in %s made nothing, its folder was removed", function, path.c_str());
  } else if (fstatat(folder.get(), output, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    OXD_LOGE("%s: pre-dump in %s made nothing, no %s", function, path.c_str(), output);
  }
  OXD_LOGI("%s: pre-dump in %s finished", function, path.c_str());
}

int Tar(const std::string& tar, const std::string& folder) {
  return copy_process({kTar, "-cf", tar, "-C", folder, "."}, "", kTarSeconds);
}

}  // namespace

void pre_dump_after_stops() {
  for (auto& [folder, helper] : Helpers()) {
    if (helper.stopping) StartAfterStop(folder);
  }
}

void pre_dump_hang_info() {
  StartHelper("pre_dump_hang_info", kPreHangDir, thread_func_dump_hang_file);
}

void pre_dump_log_file() {
  StartHelper("pre_dump_log_file", kSwtPreDumpDir, thread_func_dump_log_file);
}

void syncfile(const std::string& path) {
  unique_fd fd(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd < 0) {
    OXD_LOGE("open syncfile fail\n");
    return;
  }
  fsync(fd.get());
}

void thread_func_dump_hang_file(const std::string& folder) {
  RunAsOtherThreads();
  const unique_fd held = OpenFolder(folder);
  OXD_LOGD("pre_dump_log_file begin");
  int system_server = 0;
  get_pid_by_name(&system_server, "system_server");
  OXD_LOGE("hang get pid:%d\n", system_server);

  // Each step stands alone: a missing node leaves its file out or empty.
  copy_file(folder, "SYS_MEMORY_INFO", "/proc/meminfo");
  fop_file_write_string_append((folder + "/SYS_MEMORY_INFO").c_str(),
                               "[sys_kernel_debug_tracing_buffer_total_size_kb]:");
  append_file(folder, "SYS_MEMORY_INFO", "/sys/kernel/debug/tracing/buffer_total_size_kb");
  copy_file_from_two_path(folder, "SYS_MEMORY_LOG", "/sys/kernel/debug/dmlog",
                          "/sys/kernel/mm/mlog/dump");
  copy_file_from_two_path(folder, "SYS_BLOCKIO", "/sys/kernel/debug/blockio",
                          "/proc/blocktag/blockio");
  copy_process(kTopCommand, folder + "/SYS_CPU_INFO", kCommandSeconds);
  copy_file_from_two_path(folder, "SYS_ION_MM_HEAP", "/sys/kernel/debug/ion/heaps/ion_mm_heap",
                          "/proc/ion/heaps/ion_mm_heap");
  copy_process({"/system/bin/debuggerd", "-j", std::to_string(system_server)},
               folder + "/ss_jbt_trace", kCommandSeconds);

  OXD_LOGD("pre_dump_log_file done!\n");
  OXD_LOGI("start archive pre_dump_dir");
  const std::string tar = folder + "/pre_hang.tar";
  Tar(tar, folder);
  syncfile(tar);
  LogEnd("thread_func_dump_hang_file", held, folder, "pre_hang.tar");
}

void thread_func_dump_log_file(const std::string& folder) {
  RunAsOtherThreads();
  const unique_fd held = OpenFolder(folder);
  const std::string path = folder + "/" + kPackageArchiveName;
  std::unique_ptr<PackageArchive> archive = open_zip_file(folder);
  if (archive == nullptr) return;
  OXD_LOGD("pre_dump_log_file begin");
  PackageArchive* zip = archive.get();
  archive_listed_files_to_db(zip, folder, "SYS_MEMORY_INFO",
                             {"/proc/meminfo", "/sys/kernel/debug/tracing/buffer_total_size_kb"});
  archive_file_to_db(zip, folder, "SYS_MEMORY_LOG", "/sys/kernel/debug/dmlog",
                     "/sys/kernel/mm/mlog/dump");
  archive_file_to_db(zip, folder, "SYS_BLOCKIO", "/sys/kernel/debug/blockio",
                     "/proc/blocktag/blockio");
  archive_exe_to_db(zip, folder, "SYS_CPU_INFO", kCommandSeconds, kTopCommand);
  archive_exe_to_db(zip, folder, "SYS_KERNEL_LOG", kCommandSeconds, {"/system/bin/dmesg", "-S"});
  archive_exe_to_db(zip, folder, "SYS_PROCESSES_AND_THREADS", kCommandSeconds,
                    {"/system/bin/ps", "-A", "-T", "-Z", "-O", "pri,nice,rtprio,sched,pcy,cpu,name"});
  archive_file_to_db(zip, folder, "SYS_ION_MM_HEAP", "/sys/kernel/debug/ion/heaps/ion_mm_heap",
                     "/proc/ion/heaps/ion_mm_heap");
  OXD_LOGD("pre_dump_log_file done!\n");
  OXD_LOGI("start archive pre_dump_dir");
  if (archive->Close("V1715") != 0) {
    OXD_LOGE("%s: error in closing zip file %s, remove it", "thread_func_dump_log_file",
             path.c_str());
    unlink(path.c_str());
    return;
  }
  archive.reset();
  modified_file_header(path);
  rename(path.c_str(), (folder + "/pre_dump.dbg").c_str());
  LogEnd("thread_func_dump_log_file", held, folder, "pre_dump.dbg");
}

void copy_data_to_vendor() {
  Tar(kHangAnrTar, "/data/anr");
  const std::string pre_hang_tar = std::string(kPreHangDir) + "/pre_hang.tar";
  if (hangCopyData(pre_hang_tar.c_str(), kVendorPreHangTar) == 0) {
    dop_delete_dir(kPreHangDir);
    OXD_LOGD("hang:alreay copy pre_dump\n");
  } else if (dir_is_exist(kPreHangDir) == 1) {
    Tar(kPreHangFallbackTar, kPreHangDir);
    if (hangCopyData(kPreHangFallbackTar, kVendorPreHangTar) == 0) {
      dop_delete_dir(kPreHangDir);
      unlink(kPreHangFallbackTar);
      OXD_LOGD("hang:alreay copy pre_dump\n");
    }
  }
  if (hangCopyData(kHangAnrTar, kVendorHangAnrTar) == 0) {
    unlink(kHangAnrTar);
    OXD_LOGD("hang:alreay copy anr\n");
  }
  send_service("persist.vendor.oxuv.anr_dump=0");
}
