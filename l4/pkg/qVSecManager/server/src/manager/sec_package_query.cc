/*
 * Runs one TA query from lookup to verdict. The install location chooses the manager, the manager
 * loads the image into the caller's query, and the step then decides on that image. One
 * process-wide mutex is held throughout, so queries run one at a time.
 */
#include "sec_package_query.h"

#include <pthread.h>

#include <memory>

#include "sec_log.h"
#include "sec_ta_managers.h"

namespace {

constexpr char kModule[] = "sec_package_query";

pthread_mutex_t g_query_lock = PTHREAD_MUTEX_INITIALIZER;

struct Query_lock {
  Query_lock() { pthread_mutex_lock(&g_query_lock); }
  ~Query_lock() { pthread_mutex_unlock(&g_query_lock); }
};

int query_locked(Sec_ta_query *q, Sec_ta_verify_step &step) {
  if (!step.ready()) return kQuerySystemError;
  const int location = sec_ta_install_location(q->uuid, q->name);
  if (location == kSecInstallNone) {
    SEC_LOG_STEP_ERR(kModule, "TA is not installed \n");
    return kQueryNotInstalled;
  }
  std::unique_ptr<Sec_ta_mgr_base> manager(sec_new_ta_mgr(location));
  if (!manager) return kQuerySystemError;
  // Only a legacy TA gets its UUID here, before loading and verification use it; the other
  // locations were found through the UUID already in q.
  if (location == kSecInstallLegacy && sec_legacy_ta_uuid(q->name, &q->uuid) != 0) {
    SEC_LOG_STEP_ERR(kModule, "Can not find TA (%.*s) uuid\n", static_cast<int>(sizeof q->name), q->name);
    return kQueryNotInstalled;
  }
  if (manager->query_ta_content(q->uuid, q->name, &q->content, &q->content_len) != 0) {
    SEC_LOG_STEP_ERR(kModule, "Can not find TA content \n");
    return kQueryNotInstalled;
  }
  // The load comes first, so a TA the step does not apply to still returns kQueryOk with its image
  // in q->content.
  if (!step.applies(q->name)) {
    SEC_LOG_INFO(4, "ta verification is def-disabled\n");
    return kQueryOk;
  }
  return step.verify(q->uuid, q->name, q->content, q->content_len, manager.get());
}

}  // namespace

int package_query_ta(Sec_ta_query *query, Sec_ta_verify_step &step) {
  if (!query) return kQuerySystemError;
  Query_lock hold;
  return query_locked(query, step);
}
