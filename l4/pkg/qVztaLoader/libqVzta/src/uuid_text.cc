/*
 * Writes a UUID as 32 lowercase hex digits without dashes, in field order, so out needs 33 bytes
 * with the terminator.
 */
#include "zta_uuid_text.h"

#include <stdio.h>

void zta_uuid_text(TEE_UUID const &u, char out[33]) {
  snprintf(out, 33, "%08x%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x", u.timeLow, u.timeMid,
           u.timeHiAndVersion, u.clockSeqAndNode[0], u.clockSeqAndNode[1], u.clockSeqAndNode[2],
           u.clockSeqAndNode[3], u.clockSeqAndNode[4], u.clockSeqAndNode[5], u.clockSeqAndNode[6],
           u.clockSeqAndNode[7]);
}
