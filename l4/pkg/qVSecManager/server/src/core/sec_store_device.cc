/*
 * Passes each device call unchanged to the matching RPMB utility function and returns its result
 * as is; no range check, retry or state is added here, and the cp calls go to utility functions of
 * their own.
 */
#include "sec_store_device.h"

#include "sec_rpmb_util.h"

int Sec_rpmb_util_device::bytes_of_block() { return get_rpmb_bytes_of_block(); }
int Sec_rpmb_util_device::block_count() { return get_rpmb_block_count(); }
int Sec_rpmb_util_device::read_blocks(uint32_t first, void *buf, uint32_t len) {
  return read_rpmb_blocks(first, buf, len);
}
int Sec_rpmb_util_device::write_blocks(uint32_t first, const void *buf, uint32_t len) {
  return write_rpmb_blocks(first, buf, len);
}
int Sec_rpmb_util_device::read_cp_blocks(uint32_t first, void *buf, uint32_t len) {
  return read_cp_rpmb_blocks(first, buf, len);
}
int Sec_rpmb_util_device::write_cp_blocks(uint32_t first, const void *buf, uint32_t len) {
  return write_cp_rpmb_blocks(first, buf, len);
}
