/* RPMB access for the security manager (host stand-in; see README.md).
 *
 * The library keeps one device connection per process: rpmb_open starts it,
 * rpmb_close ends it, and every other call needs it. Block numbers are
 * absolute; lengths are in bytes and whole blocks. Results: 0 (or the value
 * asked for) on success, RPMB_OPEN_BUSY from rpmb_open while the device is
 * not ready, a negative errno value on failure. */
#ifndef QV_RPMB_H
#define QV_RPMB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RPMB_OPEN_BUSY 0x5EADBEEF /* rpmb_open: device not ready yet */

/* Key status values of rpmb_get_key_status. */
#define RPMB_KEY_MATCHED 0
#define RPMB_KEY_NOT_PROGRAMMED 1
#define RPMB_KEY_NOT_MATCHED 2
#define RPMB_KEY_UNKNOWN 3

/* Opens the connection. A device without a key is keyed with the device key
 * only when the boot loader found the key not programmed too (the secure
 * monitor's RPMB-mode answer); otherwise the open fails with -ENOKEY and the
 * device stays as it is. */
int rpmb_open(void);
int rpmb_close(void);

/* Plain calls: the bytes are stored as given. */
int rpmb_read_blocks(uint32_t first_block, void *buf, uint32_t len);
int rpmb_write_blocks(uint32_t first_block, const void *buf, uint32_t len);

/* Enciphered calls: each block is enciphered and authenticated under the
 * device key; a block changed, moved or written plainly since fails its
 * enciphered read with -EBADMSG. */
int rpmb_cp_read_blocks(uint32_t first_block, void *buf, uint32_t len);
int rpmb_cp_write_blocks(uint32_t first_block, const void *buf, uint32_t len);

int rpmb_get_key_status(void);        /* RPMB_KEY_* */
int rpmb_get_block_space_limit(void); /* bytes per block */
int rpmb_get_block_count(void);

#ifdef __cplusplus
}
#endif

#endif
