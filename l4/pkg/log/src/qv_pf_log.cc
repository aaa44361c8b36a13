/*
 * Filters a message by level, formats it into a stack buffer and writes it to stdout with a flush.
 * The threshold is cached, while the encryption choice is made anew for each line that passes it.
 */
#include "qv_pf_log.h"

#include <l4/sys/boot_flags.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "enc_formatter.h"
#include "log_threshold.h"

extern "C" {
uint32_t __quiloft_disable_log_enc_flag = 0;
}

namespace {

constexpr size_t kLine = 512;

// Filled on the first call and never refreshed; concurrent first calls all
// store the same values.
uint32_t threshold_loaded = 0;
uint32_t threshold_cached = 0;

unsigned threshold() {
  if (__atomic_load_n(&threshold_loaded, __ATOMIC_ACQUIRE)) {
    return __atomic_load_n(&threshold_cached, __ATOMIC_RELAXED);
  }
  unsigned t = log_threshold_from(tee_boot_flags_read());
  __atomic_store_n(&threshold_cached, t, __ATOMIC_RELAXED);
  // Stored last with release order, so a thread that sees the flag set also sees the cached
  // threshold.
  __atomic_store_n(&threshold_loaded, 1, __ATOMIC_RELEASE);
  return t;
}

}  // namespace

extern "C" int qv_pf_log_msg(unsigned level, const char *fmt, ...) {
  char line[kLine];
  memset(line, 0, sizeof(line));
  if (level < threshold()) return 0;
  va_list ap;
  va_start(ap, fmt);
  bool encrypt = __atomic_load_n(&__quiloft_disable_log_enc_flag, __ATOMIC_RELAXED) == 0 &&
                 (tee_boot_flags_read() & TEE_BOOT_FLAGS_LOG_ENC) != 0;
  if (encrypt)
    log_format_encrypted(line, kLine, fmt, ap);
  else
    vsnprintf(line, kLine, fmt, ap);
  va_end(ap);
  // Cuts a longer line to 511 characters, as the encrypting formatter leaves a full buffer
  // unterminated.
  line[kLine - 1] = '\0';
  size_t len = strlen(line);
  fwrite(line, 1, len, stdout);
  fflush(stdout);
  return int(len);
}
