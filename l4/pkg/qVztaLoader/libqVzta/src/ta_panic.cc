// The crash handler: records the fault in the TA's crash file, fails the
// request in progress and answers only quit from then on.
#include <l4/sys/excepbuf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orlo_vfs.h"
#include "ta_main_priv.h"
#include "trlog.h"

namespace {

enum : int { kCrashOpenFlags = 0x1042, kCrashMode = 0660 };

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

}  // namespace

extern "C" void ta_panic(int) {
  ZTA_LOG_ERR("ta_panic", "************* TA Crash ***************** \n\n");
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
  write_dump_log(path, excepbuf);
  register_tee_server(*server, ctrl, "ta_panic");
  server->loop(-L4_ENOENT);
  ZTA_LOG_ERR("ta_panic", "TA Exit .\n\n");
  TA_DestroyEntryPoint();
  exit(kTaExitValue);
}
