// The fingerprint TA's UUID the agent names on ioctl 80, from the setting
// NW_FP_UUID: 32 hexadecimal digits (the TEE's UUID text form) give that
// UUID in the TEE's memory layout (little-endian fields); "none" or any
// other text makes the request fail. Without the setting the answer is the
// 16 bytes 0xA0..0xAF.
#pragma once

#include <stdint.h>

// 0 with the 16-byte record in out; -1 when the request is to fail.
int fp_uuid_record(uint8_t out[16]);
