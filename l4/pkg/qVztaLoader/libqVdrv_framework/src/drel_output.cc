// What a driver prints and tells the normal world: formatted lines without
// a level, and the notification of the normal world's control-buffer
// handler.
#include <l4/sys/boot_flags.h>
#include <orlo_vfs.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "drv_priv.h"
#include "qv_pf_log_enc.h"

namespace {

constexpr size_t kLine = 512;
constexpr char kNotifyPath[] = "/sys/bus/platform/devices/qvos/notify_ree_dci_handler";

}  // namespace

extern "C" int drel_printf_va(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // Both conditions must hold: a non-zero process flag turns encryption off even when the boot
  // flags ask for it.
  bool encrypt = __atomic_load_n(&__quiloft_disable_log_enc_flag, __ATOMIC_RELAXED) == 0 &&
                 (tee_boot_flags_read() & TEE_BOOT_FLAGS_LOG_ENC) != 0;
  int n;
  if (encrypt) {
    char line[kLine];
    memset(line, 0, sizeof(line));
    log_format_encrypted(line, kLine, fmt, ap);
    // The line stays terminated whatever the formatter wrote; at most 511 characters are printed.
    line[kLine - 1] = '\0';
    // Printed through "%s" so that a percent sign in the encrypted text is not taken as a format.
    n = printf("%s", line);
  } else {
    n = vprintf(fmt, ap);
  }
  va_end(ap);
  fflush(stdout);
  return n;
}

// Returns 0 or -1; any non-negative write result counts as success, and the file is closed either
// way.
extern "C" int drel_notify_ree(void) {
  static char const fn[] = "drel_notify_ree";
  int fd = ORLO_VFS_open(kNotifyPath, 2, 0);
  if (fd < 0) {
    DREL_ERR_AT("drv_fwk.c", fn, "failed to open file '%s', ret %d\n", kNotifyPath, fd);
    return -1;
  }
  char id[30];
  memset(id, 0, sizeof(id));
  // Hexadecimal without a prefix: driver 26 is written as "1a", and the terminating NUL is not
  // sent.
  snprintf(id, sizeof(id), "%x", drel_drv_module.driver_id);
  int w = ORLO_VFS_write(fd, id, int(strlen(id)));
  if (w < 0) DREL_ERR_AT("drv_fwk.c", fn, "failed to notify REE dci handler\n");
  ORLO_VFS_close(fd);
  return w < 0 ? -1 : 0;
}
