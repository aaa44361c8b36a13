// What TA verification asks of the security manager's core: whether the
// secure record store is ready and which TAs the identity tables let through
// when the RPMB key or the store cannot be used. The program registers its
// core at start-up; until then verify_ta fails with 6.
#ifndef QV_SEC_VERIFY_CORE_H
#define QV_SEC_VERIFY_CORE_H

#include "zta_ta_cfg.h"

class Sec_verify_core {
 public:
  virtual ~Sec_verify_core() = default;
  virtual int store_ready() = 0;
  virtual int is_keymaster_ta(const TEE_UUID &uuid) = 0;
  virtual int is_rpmb_exempt_ta(const TEE_UUID &uuid) = 0;
};

// The core verify_ta consults (not owned); nullptr clears it.
void sec_verify_set_core(Sec_verify_core *core);
Sec_verify_core *sec_verify_core();

#endif
