/* The secure driver library the gate calls for driver set-up and driver
 * calls (host stand-in; see README.md). */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int qv_pf_drv_init(uint32_t driver, uint64_t a, uint32_t b);
int qv_pf_drv_call(uint32_t driver);

#ifdef __cplusplus
}
#endif
