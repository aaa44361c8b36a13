// RPMB utilities: each opens the device, makes one library call and closes
// it again. Lengths are in bytes and whole blocks.
#ifndef QV_SEC_RPMB_UTIL_H
#define QV_SEC_RPMB_UTIL_H

#include <stdint.h>

constexpr int kRpmbDeviceBusy = 0x5EADBEEF;
constexpr int kRpmbStatusUnknown = 9999;

int get_rpmb_status();
int read_rpmb_blocks(uint32_t first_block, void *buf, uint32_t len);
int write_rpmb_blocks(uint32_t first_block, const void *buf, uint32_t len);
int read_cp_rpmb_blocks(uint32_t first_block, void *buf, uint32_t len);
int write_cp_rpmb_blocks(uint32_t first_block, const void *buf, uint32_t len);
int get_rpmb_bytes_of_block();
int get_rpmb_block_count();

#endif
