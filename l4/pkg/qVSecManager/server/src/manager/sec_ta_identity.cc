#include "sec_ta_identity.h"

#include <stdio.h>
#include <string.h>

#include "qv_rpmb.h"
#include "sec_file_util.h"
#include "sec_rpmb_util.h"
#include "sec_uuid_text.h"
#include "sec_log.h"

namespace {

constexpr char kModule[] = "sec_ta_identity";

}  // namespace

const Sec_ta_identity kSecRpmbExemptTas[6] = {
    {{0xc09c9c5d, 0xaa50, 0x4b78, {0xb0, 0xe4, 0x6e, 0xda, 0x61, 0x55, 0x6c, 0x3a}}, "KEYMASTER"},
    {{0xc1882f2d, 0x885e, 0x4e13, {0xa8, 0xc8, 0xe2, 0x62, 0x24, 0x61, 0xb2, 0xfa}}, "GATEKEEPER"},
    {{0x01020304, 0x0506, 0x0708, {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10}}, "QVAGENT"},
    {{0x7778c03f, 0xc30c, 0x4dd0, {0xa3, 0x19, 0xea, 0x29, 0x64, 0x3d, 0x4d, 0x4b}}, "FP_SERVICE"},
    {{0x93feffcc, 0xd8ca, 0x11e7, {0x96, 0xc7, 0xc7, 0xa2, 0x1a, 0xcb, 0x49, 0x32}}, "FP_DRIVE"},
    {{0xd91f322a, 0xd5a4, 0x41d5, {0x95, 0x51, 0x10, 0xed, 0xa3, 0x27, 0x2f, 0xc0}}, "KM_KEY_MANAGER"},
};

int is_keymaster_ta(const TEE_UUID &uuid) {
  return !sec_uuid_is_zero(uuid) && sec_uuid_equal(uuid, kSecRpmbExemptTas[0].uuid) ? 1 : 0;
}

int is_fp_ta(const TEE_UUID &uuid) {
  // The 16-byte record: the length word goes out as 0, the answer replaces
  // the whole record with the UUID in memory layout.
  uint8_t record[16] = {};
  static_assert(sizeof(record) == sizeof(TEE_UUID), "the answer is one UUID");
  const int rc = vfs_ioctl(kSecFpNode, kSecFpIoctl, record);
  // The utility's own failures are 1, 3 and 4; the agent answers with the
  // record's size.
  if (rc < 0 || rc == 1 || rc == 3 || rc == 4) {
    SEC_LOG_ERR(kModule, "Failed to get fp uuid,err:%d\n", rc);
    return 0;
  }
  TEE_UUID fp;
  memcpy(&fp, record, sizeof fp);
  return sec_uuid_equal(uuid, fp) ? 1 : 0;
}

namespace {

int exempt(const TEE_UUID &uuid, const char *why) {
  char text[kSecUuidTextLen + 1];
  sec_uuid_text(uuid, text);
  SEC_LOG_INFO(4, "rpmb exemption for ta '%s' (%s)\n", text, why);
  return 1;
}

}  // namespace

int is_rpmb_exempt_ta(const TEE_UUID &uuid) {
  if (sec_uuid_is_zero(uuid)) return 0;
  for (const Sec_ta_identity &t : kSecRpmbExemptTas)
    if (sec_uuid_equal(uuid, t.uuid)) return exempt(uuid, t.name);
  // The normal world names the fingerprint TA: its word counts only while
  // the key is not programmed, which the RPMB library reports only with the
  // boot loader's agreement.
  if (get_rpmb_status() != RPMB_KEY_NOT_PROGRAMMED) return 0;
  if (!is_fp_ta(uuid)) return 0;
  return exempt(uuid, "fingerprint");
}
