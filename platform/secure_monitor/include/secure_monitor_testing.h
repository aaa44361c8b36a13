/* Test seam of the secure-monitor stand-in, in the test-only library
 * secure_monitor_testing (never in a product library). */
#ifndef QV_SECURE_MONITOR_TESTING_H
#define QV_SECURE_MONITOR_TESTING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The next `succeed` calls of `fid` behave normally, the `fail` calls after
 * them return SMC_RET_FAILED; then normal again. fail = 0 clears the
 * script. */
void secure_monitor_test_script_failures(uint32_t fid, uint32_t succeed, uint32_t fail);

#ifdef __cplusplus
}
#endif

#endif
