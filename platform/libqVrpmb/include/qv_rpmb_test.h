/* Test controls of the RPMB stand-in: the one seam through which tests make
 * the device busy, failing, small or damaged, and see what was called.
 * Controls hold for the calling process only; the backing file is shared. */
#ifndef QV_RPMB_TEST_H
#define QV_RPMB_TEST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum rpmb_test_open_mode { RPMB_TEST_OPEN_OK, RPMB_TEST_OPEN_BUSY, RPMB_TEST_OPEN_FAIL };
enum rpmb_test_op { RPMB_TEST_READ, RPMB_TEST_WRITE };
enum rpmb_test_fail_mode { RPMB_TEST_FAIL_NEVER, RPMB_TEST_FAIL_ONCE, RPMB_TEST_FAIL_ALWAYS };

/* Puts every control back to its default (open OK, key matched, 256-byte
 * blocks, 1024 blocks, no failures) and clears the call log. */
void rpmb_test_reset(void);
void rpmb_test_set_open_mode(enum rpmb_test_open_mode mode);
/* The key status the device reports, 0-3 (status 1 is subject to the boot
 * loader's view, see README.md). */
void rpmb_test_set_key_status(int status);
void rpmb_test_set_geometry(uint32_t bytes_per_block, uint32_t block_count);
/* Reads or writes touching `block` fail with -EIO, once or always. */
void rpmb_test_fail_block(uint32_t block, enum rpmb_test_op op, enum rpmb_test_fail_mode mode);
/* Flips the first stored byte of `block` in the backing file. */
int rpmb_test_corrupt_block(uint32_t block);
/* The calls made since the last reset, one line each, e.g. "cp_write 188 1"
 * (call, first block, block count) or "open". */
const char *rpmb_test_call_log(void);
void rpmb_test_clear_log(void);

#ifdef __cplusplus
}
#endif

#endif
