/*
 * Prints plain log lines to stdout and flushes after them. log_msg and the levelled fronts meet in
 * vlog_at, which filters by the boot threshold and formats into a fixed buffer. The other printers
 * skip the threshold. The two that print a head line hold the stream's lock from the head to the
 * final newline, so output of other threads cannot fall in between.
 */
#include "trlog.h"

#include <stdio.h>
#include <string.h>

#include "log_threshold.h"

namespace {

constexpr size_t kLineChars = 196;

void write_text(char const *text, size_t len) {
  fwrite(text, 1, len, stdout);
  fflush(stdout);
}

void vlog_at(unsigned level, const char *fmt, va_list ap) {
  // The flags are read on each call, so a changed threshold takes effect at once, unlike in
  // qv_pf_log_msg.
  if (level < log_threshold_from(tee_boot_flags_read())) return;
  char buf[kLineChars + 1];
  memset(buf, 0, sizeof(buf));
  vsnprintf(buf, sizeof(buf), fmt, ap);
  // A length of 196 may mean a cut line or one that just fits; without a newline at the end, both
  // lose their last character to one.
  size_t len = strlen(buf);
  // A cut line still ends its line.
  if (len == kLineChars && buf[kLineChars - 1] != '\n') buf[kLineChars - 1] = '\n';
  write_text(buf, len);
}

}  // namespace

extern "C" {

void log_msg(int, unsigned level, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vlog_at(level, fmt, ap);
  va_end(ap);
}

// A variadic function cannot pass its arguments on directly, so each front opens its own va_list.
#define LOG_FRONT(name, level)        \
  void name(const char *fmt, ...) {   \
    va_list ap;                       \
    va_start(ap, fmt);                \
    vlog_at(level, fmt, ap);          \
    va_end(ap);                       \
  }
LOG_FRONT(log_msg_level1, 1)
LOG_FRONT(log_msg_level2, 2)
LOG_FRONT(log_msg_level3, 3)
LOG_FRONT(log_msg_level4, 4)
LOG_FRONT(log_msg_level5, 5)
LOG_FRONT(log_msg_level1_alt, 1)
LOG_FRONT(log_msg_level2_alt, 2)
LOG_FRONT(log_msg_level3_alt, 3)
LOG_FRONT(log_msg_level4_alt, 4)
LOG_FRONT(log_msg_level5_alt, 5)
#undef LOG_FRONT

void log_flush(void) { fflush(nullptr); }

int log_vprintf(const char *fmt, va_list ap) {
  int n = vprintf(fmt, ap);
  fflush(stdout);
  return n;
}

int log_printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = log_vprintf(fmt, ap);
  va_end(ap);
  return n;
}

// The message and a newline after a head line, under the stream's lock
// (which the caller took before printing the head).
static void finish_locked(const char *fmt, va_list ap) {
  vprintf(fmt, ap);
  putchar('\n');
  funlockfile(stdout);
  fflush(stdout);
}

void log_func_msg(const char *func, const char *fmt, ...) {
  // The stream lock is recursive for its owner, so the printing calls below do not block;
  // finish_locked releases it.
  flockfile(stdout);
  printf("%s(): ", func);
  va_list ap;
  va_start(ap, fmt);
  finish_locked(fmt, ap);
  va_end(ap);
}

void log_where_msg(const char *file, int line, const char *func, const char *fmt, ...) {
  const char *pkg = file ? strstr(file, "pkg/") : nullptr;
  flockfile(stdout);
  // Skips the four characters of "pkg/": "/src/l4/pkg/qVsst/x.cc" prints as "qVsst/x.cc".
  printf("%s:%d:%s():\n", pkg ? pkg + 4 : file, line, func);
  va_list ap;
  va_start(ap, fmt);
  finish_locked(fmt, ap);
  va_end(ap);
}

void log_line_msg(const char *fmt, ...) {
  // Text beyond 199 characters is dropped, and no newline is added.
  char buf[200];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  write_text(buf, strlen(buf));
}

}  // extern "C"
