// The request of the verification service VSD: the name-space label
// 0x4001, operation word 0, then two length-prefixed strings (the caller's
// name and the TA's UUID as 32 lower-case hexadecimal digits), read only
// from the words the request carried.
#ifndef QV_VSD_REQUEST_H
#define QV_VSD_REQUEST_H

#include <l4/sys/types.h>
#include <l4/sys/utcb.h>

#include "sec_package_query.h"

enum : long {
  kVsdLabel = 0x4001,
  kVsdOpQuery = 0,
  kVsdBadLabel = -39,
  kVsdBadOp = -38,
  kVsdRefused = -2,  // also every failed query
};

// The query record of a request: 0 with *query filled (content slot
// invalid); kVsdBadLabel, kVsdBadOp, or kVsdRefused when string 2 is
// missing, runs past the words carried or holds a non-hexadecimal digit
// among its first 32 bytes. String 1 is cut to 39 bytes; a name beginning
// with "tee" is a legacy name and leaves the UUID zero.
long vsd_decode_query(l4_msgtag_t tag, const l4_msg_regs_t *mr, Sec_ta_query *query);

#endif
