#include "sec_mgr_tee_core.h"

#include <l4/sys/kip.h>
#include <stdio.h>

#include "sec_store_tee.h"
#include "sec_ta_identity.h"
#include "sec_verify_strategy.h"

namespace {

long long clock_us() { return static_cast<long long>(l4_kip_clock(l4re_kip())); }

}  // namespace

Sec_mgr_tee_core *Sec_mgr_tee_core::get() {
  static Sec_mgr_tee_core *core = [] {
    const long long start = clock_us();
    auto *c = new Sec_mgr_tee_core();
    c->load_secure_store();
    const long long spent = clock_us() - start;
    printf("%s: total spent %lld.%lld ms\n", "Secmanager Initialization", spent / 1000, spent % 1000);
    sec_verify_set_core(c);
    return c;
  }();
  core->load_secure_store();
  return core;
}

int Sec_mgr_tee_core::load_secure_store() {
  // Only the anti-rollback counter check needs the store: while it is off
  // the device is not touched at all.
  const Sec_verify_strategy *strategy = Sec_verify_strategy::get();
  if (!strategy || !strategy->counter_check_on()) return 0;
  // The process-wide store object always exists here; only its start-up
  // (probe, parts, control area) can fail, and that is tried again later.
  if (!store_) store_ = &Sec_store_tee::instance();
  store_->open();
  return 0;
}

int Sec_mgr_tee_core::store_ready() {
  load_secure_store();
  return store_ && store_->ready() ? 1 : 0;
}

int Sec_mgr_tee_core::is_keymaster_ta(const TEE_UUID &uuid) { return ::is_keymaster_ta(uuid); }

int Sec_mgr_tee_core::is_rpmb_exempt_ta(const TEE_UUID &uuid) { return ::is_rpmb_exempt_ta(uuid); }
