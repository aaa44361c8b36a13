/*
 * Holds the fork gate shared while the line is written, delaying gated forks.
 */
#include "oxd_log.h"

#include <cstdarg>

#include "fork_gate.h"

void oxd_log_print(int prio, const char* tag, const char* format, ...) {
  ForkGateShared inside;
  va_list args;
  va_start(args, format);
  __android_log_vprint(prio, tag, format, args);
  va_end(args);
}
