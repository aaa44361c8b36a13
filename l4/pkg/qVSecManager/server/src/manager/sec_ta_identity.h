// The fixed TA identities the security manager knows by UUID, and the
// questions verification asks of them when the RPMB key or the secure store
// is not usable.
#ifndef QV_SEC_TA_IDENTITY_H
#define QV_SEC_TA_IDENTITY_H

#include <stdint.h>

#include "zta_ta_cfg.h"

// One table entry: the UUID in memory layout, then the zero-padded name.
struct Sec_ta_identity {
  TEE_UUID uuid;
  char name[32];
};
static_assert(sizeof(Sec_ta_identity) == 48, "identity entry layout");

// The six TAs whose start does not need the RPMB key (KEYMASTER first).
extern const Sec_ta_identity kSecRpmbExemptTas[6];

// The normal-world node asked for the fingerprint TA's UUID (ioctl 80).
constexpr char kSecFpNode[] = "/dev/tz_vfs";
constexpr int kSecFpIoctl = 80;

// 1 for the key-store TA "KEYMASTER", else 0 (also for the nil UUID).
int is_keymaster_ta(const TEE_UUID &uuid);
// 1 when the normal world names this UUID as its fingerprint TA, else 0 (also
// when the normal world does not answer).
int is_fp_ta(const TEE_UUID &uuid);
// 1 for a TA of the exempt list, or the fingerprint TA while the RPMB key
// is not programmed (key status 1); every exemption is logged at level 4.
// The nil UUID is 0 without asking the normal world.
int is_rpmb_exempt_ta(const TEE_UUID &uuid);

#endif
