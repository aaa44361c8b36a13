/* Test controls of the RPMB stand-in: the one seam through which tests make
 * the device busy, failing, small or lying, and see what was called.
 * Controls hold for the calling process only; the device folder is shared. */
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

/* rpmb_test_set_key_status: report what the device answers. */
#define RPMB_TEST_KEY_FROM_DEVICE (-1)

/* Puts every control back to its default (open OK, key status from the
 * device, the boot loader's view from the monitor, 256-byte blocks, 1024
 * blocks, no failures, no device faults),
 * closes the connection and clears the call log. */
void rpmb_test_reset(void);
void rpmb_test_set_open_mode(enum rpmb_test_open_mode mode);
/* The key status the library reports, 0-3, or RPMB_TEST_KEY_FROM_DEVICE
 * (status 1 is subject to the boot loader's view, see README.md). */
void rpmb_test_set_key_status(int status);
/* The boot loader's view of the device key, which key status 1 and the
 * keying of a device without a key need: asked of the secure monitor (the
 * default), or played by the test: it found no key, or it found one. */
enum { RPMB_TEST_BOOT_ASK_MONITOR = -1, RPMB_TEST_BOOT_KEYED = 0, RPMB_TEST_BOOT_NO_KEY = 1 };
void rpmb_test_set_boot_view(int view);
void rpmb_test_set_geometry(uint32_t bytes_per_block, uint32_t block_count);
/* Reads or writes touching `block` fail with -EIO, once or always. */
void rpmb_test_fail_block(uint32_t block, enum rpmb_test_op op, enum rpmb_test_fail_mode mode);
/* Arms a fault of the device emulator (enum Rpmb_fault of
 * platform/normal_world/rpmb_emulator.h): the normal world lying in the
 * frames it carries, or the power going. Kept until rpmb_test_reset. */
int rpmb_test_device_fault(uint32_t fault, uint32_t arg);
/* The calls made since the last reset, one line each, e.g. "cp_write 188 1"
 * (call, first block, block count) or "open". */
const char *rpmb_test_call_log(void);
void rpmb_test_clear_log(void);

#ifdef __cplusplus
}
#endif

#endif
