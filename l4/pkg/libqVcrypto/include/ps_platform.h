/* Platform port of the library: hardware entropy, the process-wide random
 * generator, time and trace output. */
#ifndef QV_PS_PLATFORM_H
#define QV_PS_PLATFORM_H

#include <mbedtls/ctr_drbg.h>
#include <stddef.h>
#include <stdint.h>

#include "ps_core.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  int32_t sec;
  int32_t usec;
} psTime_t;

/* Fills out with len bytes from the secure monitor's entropy call. Returns
 * len, or PS_PLATFORM_FAIL when the monitor fails (out is then wiped). */
int psGetEntropy(unsigned char *out, uint32_t len, void *ctx);

/* mbed TLS entropy hook (strong source of every pool the library makes). */
int mbedtls_hardware_poll(void *data, unsigned char *out, size_t len, size_t *olen);

/* (Re)seeds the process-wide generator; 0 or the mbed TLS error. */
int psOpenPrng(void);
/* Draws len bytes from ctx, or from the process-wide generator when ctx is
 * null (seeding it first when needed). 0 or the mbed TLS error. */
int psGetPrngData(mbedtls_ctr_drbg_context *ctx, unsigned char *out, uint32_t len);
/* psGetPrngData(NULL, ...): len on success, else the error. */
int matrixCryptoGetPrngData(unsigned char *out, uint32_t len, void *user);
void psClosePrng(void);

/* Monotonic seconds (and microseconds into t when given); -1 on failure. */
int32_t psGetTime(psTime_t *t);
int32_t psDiffMsecs(psTime_t then, psTime_t now);

int osdepTimeOpen(void);
void osdepTimeClose(void);
int osdepEntropyOpen(void);
void osdepEntropyClose(void);
int osdepTraceOpen(void);
void osdepTraceClose(void);

void _psTrace(const char *msg);
void _psTraceStr(const char *fmt, const char *s);
void _psTraceInt(const char *fmt, int v);
void _psTracePtr(const char *fmt, const void *p);

#ifdef __cplusplus
}
#endif

#endif
