// verify_ta: the checks on one signed TA image, in a fixed order; the first
// that fails ends verification with its code.
#include <string.h>

#include "qv_pf_log.h"
#include "sec_cert_store.h"
#include "sec_log.h"
#include "sec_rpmb_util.h"
#include "sec_verify_core.h"
#include "sec_verify_info.h"
#include "sec_verify_strategy.h"

namespace {
constexpr char kModule[] = "sec_verify_ta";

int fail(int code, const char *message) {
  SEC_LOG_ERR(kModule, "%s", message);
  return code;
}

int passed() {
  qv_pf_log_msg(3, "ta verify success.\n");
  return kVerifyOk;
}

// The anti-rollback step: the RPMB key and the secure store must be usable,
// or the TA must be one the identity tables let through without them.
int verify_rollback(Verify_info &info, Sec_verify_core &core, const TEE_UUID &uuid) {
  const int status = get_rpmb_status();
  if (status == 1) {
    qv_pf_log_msg(5, "The rpmb key has not been initialized.\n");
    return core.is_rpmb_exempt_ta(uuid) ? passed() : kVerifyNotAllowed;
  }
  if (status == 2) {
    qv_pf_log_msg(5, "rpmb key does not match,cannot read or write rpmb.\n");
    return core.is_keymaster_ta(uuid) ? passed() : kVerifyNotAllowed;
  }
  if (status != 0) {
    qv_pf_log_msg(5, "rpmb status is unknown, please check the driver.\n");
    return core.is_keymaster_ta(uuid) ? passed() : kVerifyNotAllowed;
  }
  qv_pf_log_msg(1, "The rpmb key has been initialized.\n");
  if (!core.store_ready()) {
    if (core.is_keymaster_ta(uuid)) return passed();
    return fail(kVerifyNotAllowed, "Secure storage is not ready\n");
  }
  if (info.get_storage_counter() < 0) return fail(kVerifyCounter, "Failed to get stored counter\n");
  if (info.verify_counter() != 0) return kVerifyCounter;
  return passed();
}
}  // namespace

int verify_ta(Verify_info *info) {
  if (!info) return kVerifySystemError;
  Sec_verify_core *core = sec_verify_core();
  if (!core) return fail(kVerifyNotAllowed, "system error.\n");
  Sec_verify_strategy *strategy = Sec_verify_strategy::get();
  if (!strategy) return fail(kVerifySystemError, "system error.\n");
  Sec_cert_store *store = Sec_cert_store::get();
  if (!store || !store->loaded())
    return fail(kVerifySystemError, "Failed to load certificate store.\n");
  if (!info->valid()) return fail(kVerifyFormat, "ta data format is invalid.\n");

  TEE_UUID uuid;
  if (info->get_uuid(&uuid) != 0) return fail(kVerifyFormat, "Failed to get uuid.\n");
  char name[kTaTeeNameSize] = {};
  if (info->get_tee_name(name) != 0) return fail(kVerifyFormat, "Failed to get tee_name.\n");
  if (info->verify_imge_type() != 0) return fail(kVerifyImageType, "image type does not match.\n");

  if (strategy->blacklist_check()) {
    const int rc = info->verify_blacklist();
    if (rc == 6) return fail(kVerifyBlacklisted, "TA is in the blacklist.\n");
    if (rc != 0) return fail(kVerifySystemError, "system error.\n");
  }
  if (strategy->whitelist_check()) {
    qv_pf_log_msg(3, "TA whitelist verify enable.\n");
    const int rc = info->verify_whitelist();
    if (rc == 7) return fail(kVerifyNotWhitelisted, "TA is not in the whitelist.\n");
    if (rc != 0) return fail(kVerifySystemError, "system error.\n");
  }

  if (info->get_cert() != 0) return fail(kVerifyNoCert, "Certificate does not exist.\n");
  if (!info->is_cert_valid()) return fail(kVerifyCertInvalid, "Certificate is invalid.\n");
  if (strategy->issuer_check() && info->check_cert_issuer() != 0)
    return fail(kVerifyIssuerUntrusted, "Certificate issuer can not be trusted.\n");
  if (info->verify_signature() != 0)
    return fail(kVerifySignature, "Signature verification failed.\n");
  // The loader starts only the TA whose record names this UUID: a signed
  // image of another TA (or of none) is refused before any counter is read.
  const int record = info->verify_record_uuid();
  if (record == kVerifyFormat) return fail(kVerifyFormat, "ta data format is invalid.\n");
  if (record != 0) return fail(kVerifyImageType, "TA UUID not match.\n");

  if (!strategy->counter_check()) return passed();
  return verify_rollback(*info, *core, uuid);
}
