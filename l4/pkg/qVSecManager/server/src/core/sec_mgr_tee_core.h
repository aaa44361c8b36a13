// The security manager's core: made on first use and never freed, it owns
// the way to the secure record store and answers what verification asks
// of the store and the TA identity tables.
#ifndef QV_SEC_MGR_TEE_CORE_H
#define QV_SEC_MGR_TEE_CORE_H

#include "sec_verify_core.h"

class Sec_store_tee;

class Sec_mgr_tee_core : public Sec_verify_core {
 public:
  // The core, made on the first call and registered as verification's
  // core. Every call tries the store again, so a store whose start failed
  // earlier is retried at each verification.
  static Sec_mgr_tee_core *get();

  // Starts the store (an already started one returns at once); its result
  // is not examined: 0.
  int load_secure_store();

  // The store's ready state, after one more try to start it.
  int store_ready() override;
  int is_keymaster_ta(const TEE_UUID &uuid) override;
  int is_rpmb_exempt_ta(const TEE_UUID &uuid) override;

 private:
  Sec_mgr_tee_core() = default;
  Sec_store_tee *store_ = nullptr;
};

#endif
