// The text form of a TEE_UUID in the security manager's paths, module names
// and digests: 32 lower-case hexadecimal digits, no separators.
#ifndef QV_SEC_UUID_TEXT_H
#define QV_SEC_UUID_TEXT_H

#include "zta_ta_cfg.h"

constexpr unsigned kSecUuidTextLen = 32;

// out holds at least 33 bytes; it receives the text and a terminator.
void sec_uuid_text(const TEE_UUID &uuid, char out[kSecUuidTextLen + 1]);
bool sec_uuid_equal(const TEE_UUID &a, const TEE_UUID &b);
bool sec_uuid_is_zero(const TEE_UUID &uuid);

#endif
