// The crash handler: records the fault in the TA's crash file, fails the
// request in progress and answers only quit from then on.
#include <l4/sys/excepbuf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "orlo_vfs.h"
#include "ta_main_priv.h"
#include "trlog.h"

namespace {

// Read-write, create, truncate (0x200) and synchronous data: the file holds
// this crash only, not the tail of a longer earlier one.
enum : int { kCrashOpenFlags = 0x1242, kCrashMode = 0660 };

void write_dump_log(char const *path, char const *text) {
  int fd = ORLO_VFS_open(path, kCrashOpenFlags, kCrashMode);
  if (fd < 0) {
    ZTA_LOG_ERR("write_dump_log", "open file failed\n");
    return;
  }
  int len = static_cast<int>(strlen(text));
  int n = ORLO_VFS_write(fd, text, len);
  if (n != len) ZTA_LOG_ERR("write_dump_log", "write failed, len=%d\n", n);
  ORLO_VFS_close(fd);
}

std::atomic<bool> crashed{false};

}  // namespace

bool ta_crashed() { return crashed.load(); }

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZTA_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(ZTA_THREAD_SANITIZER)
// The crash handler serves from the signal handler until quit by design; the
// thread sanitizer would otherwise stop the TA at its first call there.
extern "C" char const *__tsan_default_options() { return "report_signal_unsafe=0"; }
#endif

extern "C" void ta_panic(int) {
  crashed.store(true);
  ZTA_LOG_ERR("ta_panic", "************* TA Crash ***************** \n");
  printf("************* TA Crash ***************** \n");
  // Never freed: the process ends from this handler.
  static Server *server = new Server();
  static Zta_ctrl_obj *ctrl = new Zta_ctrl_obj(server, true);
  log_msg(2, 3, "exception len=%d\n", static_cast<int>(strnlen(excepbuf, sizeof(excepbuf))));
  char uuid[33];
  zta_uuid_text(_ta_cfg->uuid, uuid);
  printf("[TA: %s]\n", uuid);
  fflush(stdout);
  char path[128];
  snprintf(path, sizeof(path), "%s%s", "/data/vendor/vsk/tee_00/", uuid);
  // The fault may have hit inside a file operation of this thread, which
  // holds the TEE-wide "TZ_vfs" lock and will never finish.
  ORLO_VFS_crash_mode();
  write_dump_log(path, excepbuf);
  register_tee_server(*server, ctrl, "ta_panic");
  server->loop(-L4_ENOENT);
  ta_crash_exit();
}

void ta_crash_exit() {
  ZTA_LOG_ERR("ta_panic", "TA Exit .\n");
  TA_DestroyEntryPoint();
  exit(kTaExitValue);
}
