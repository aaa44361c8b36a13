/*
 * Formats a TEE_UUID as fixed-length text and compares UUIDs field by field.
 */
#include "sec_uuid_text.h"

#include <stdio.h>
#include <string.h>

void sec_uuid_text(const TEE_UUID &u, char out[kSecUuidTextLen + 1]) {
  const uint8_t *n = u.clockSeqAndNode;
  // 8 + 4 + 4 + 8 * 2 digits make 32; the integer fields print most significant digit first,
  // whatever their byte order in memory.
  snprintf(out, kSecUuidTextLen + 1, "%08x%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x",
           static_cast<unsigned>(u.timeLow), static_cast<unsigned>(u.timeMid),
           static_cast<unsigned>(u.timeHiAndVersion), n[0], n[1], n[2], n[3], n[4], n[5], n[6],
           n[7]);
}

bool sec_uuid_equal(const TEE_UUID &a, const TEE_UUID &b) {
  return a.timeLow == b.timeLow && a.timeMid == b.timeMid &&
         a.timeHiAndVersion == b.timeHiAndVersion &&
         memcmp(a.clockSeqAndNode, b.clockSeqAndNode, sizeof a.clockSeqAndNode) == 0;
}

bool sec_uuid_is_zero(const TEE_UUID &u) {
  static const TEE_UUID zero = {};
  return sec_uuid_equal(u, zero);
}
