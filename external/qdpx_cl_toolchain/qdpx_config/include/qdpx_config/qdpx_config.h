/* Plain-function interface of the vision processor's hardware configuration
 * table. Every function is exported under the symbol version
 * QDPX_CONFIG_QRN. The table is filled once per process, on the first key
 * read, from libcorvexutils_v2.qrn; entry 0's low word comes from the
 * property debug.qdpx.GBL_MsgFlag. */
#ifndef QDPX_CONFIG_QDPX_CONFIG_H_
#define QDPX_CONFIG_QDPX_CONFIG_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Keys are entry indexes 0-255; a larger key reads 0 (or "" as text). */
uint32_t cfgReadKeyU32(uint32_t key);
uint64_t cfgReadKeyU64(uint32_t key);
/* The entry's 36-byte text field, owned by the library. */
const char* cfgReadKeyStr(uint32_t key);

/* The raw table of libqdpx_config_data.qrn, opened for each call. */
uint32_t cfg_queryConfigSize(void);
/* Copies up to len bytes of that table to dst; returns the bytes copied. */
uint32_t cfg_queryConfig(void* dst, uint32_t len);

/* Closes the hardware-utility library (once); the table stays readable.
 * The loader's result, or 0 when there was nothing to close. */
int cfgDestroy(void);
int cfgCreate(void);
int isCfgInit(void);
int checkKeyStrExist(void);
void cfgVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* QDPX_CONFIG_QDPX_CONFIG_H_ */
