/* Levelled log lines of at most 196 characters (libtrlog). Levels: 5 error,
 * 4 warning, 3 milestone, 2 detail; a line is printed when its level is at
 * least the boot threshold. Error lines begin "[%s:%d/%s] <err> %s" with the
 * file name, line, function and an empty string. */
#pragma once

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The first argument is ignored (callers pass 2). */
void log_msg(int tag, unsigned level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

void log_msg_level1(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log_msg_level2(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log_msg_level3(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log_msg_level4(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log_msg_level5(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log_msg_level1_alt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log_msg_level2_alt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log_msg_level3_alt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log_msg_level4_alt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log_msg_level5_alt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* Unfiltered output. */
void log_flush(void);
int log_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int log_vprintf(const char *fmt, va_list ap);
void log_func_msg(const char *func, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void log_where_msg(const char *file, int line, const char *func, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
void log_line_msg(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif
