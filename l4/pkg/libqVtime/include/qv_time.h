/* Clocks of a TEE task (libqVtime, also linked as libtvmclock): the normal
 * world's clock through TZ_reetime, the task's monotonic clock, and a
 * millisecond sleep that spins for very short delays. Every call returns 0,
 * or -1 after one error line. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Seconds, then milliseconds (0-999). */
typedef struct qv_time_record {
  uint32_t seconds;
  uint32_t millis;
} qv_time_record;

/* Asks the normal world for its clock; mode travels unchanged and selects
 * the clock there. out may be null (only the exchange takes place); it is
 * left untouched on failure. Blocks until the normal world answers. */
int _GetREETime(qv_time_record *out, int mode);
int GetREETimeMode1(qv_time_record *out);
int GetREETimeMode0(qv_time_record *out);

/* The monotonic clock; on failure both words are 0. */
int GetSystemTime(qv_time_record *out);
/* The monotonic clock in microseconds as a signed 64-bit count, split into
 * its high and low words; on failure both are 0. */
int GetExactTime(int *high, int *low);

/* Sleeps ms milliseconds: above 5 in the kernel, otherwise by spinning on
 * the monotonic clock (a 1 ms spin lasts 1250 microseconds). */
int qv_msleep(unsigned ms);

#ifdef __cplusplus
}
#endif
