// Trace output of the port; the mode code reports failed assertions here.
#include <stdio.h>

#include "ps_platform.h"

extern "C" int osdepTraceOpen(void) { return 0; }
extern "C" void osdepTraceClose(void) {}

extern "C" void _psTrace(const char *msg) { printf("%s", msg != nullptr ? msg : ""); }

extern "C" void _psTraceStr(const char *fmt, const char *s) {
  // A null string is printed the way the C library shows it.
  printf(fmt, s != nullptr ? s : "(null)");
}

extern "C" void _psTraceInt(const char *fmt, int v) { printf(fmt, v); }

extern "C" void _psTracePtr(const char *fmt, const void *p) { printf(fmt, p); }
