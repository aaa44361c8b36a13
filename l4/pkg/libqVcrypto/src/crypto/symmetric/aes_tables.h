// AES tables, generated at build time by scripts/gen_aes_tables.py.
#ifndef QV_CRYPTO_AES_TABLES_H
#define QV_CRYPTO_AES_TABLES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const uint8_t qv_aes_FSb[256];
extern const uint8_t qv_aes_RSb[256];
// Round tables: [n][x] is [0][x] rotated left by 8n bits.
extern const uint32_t qv_aes_FT[4][256];
extern const uint32_t qv_aes_RT[4][256];
extern const uint32_t qv_aes_RCON[10];
// Masked S-boxes: [y * 256 + m] = S(y) ^ S(y ^ m), so S(y) = S(y ^ m) ^ [y * 256 + m].
extern const uint8_t FSbm[65536];
extern const uint8_t RSbm[65536];

#ifdef __cplusplus
}
#endif

#endif
