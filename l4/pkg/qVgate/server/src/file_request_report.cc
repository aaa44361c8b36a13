#include "file_request_report.h"

#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <tz_sem_protocol.h>

namespace gate {
namespace {

// About ten seconds for each half of a report. The service answers at
// once; the bound only keeps a gate worker from waiting for ever on a
// service that is gone, and is long enough that a loaded machine's
// scheduling never turns an honest request into a busy answer.
l4_timeout_t report_timeout() { return l4_timeout(l4_timeout_rel(610, 14), l4_timeout_rel(610, 14)); }

l4_cap_idx_t service() { return l4re_env_get_cap("TZ_sem_files"); }

}  // namespace

File_request_report::File_request_report(pid_t task) : task_(task) {
  l4_cap_idx_t s = service();
  if (l4_is_invalid_cap(s)) return;
  l4_utcb_t *u = l4_utcb();
  l4_utcb_mr_u(u)->mr[0] = TZ_SEM_FILES_OP_BEGIN;
  l4_utcb_mr_u(u)->mr[1] = l4_umword_t(task < 0 ? 0 : task);
  l4_msgtag_t t = l4_ipc_call(s, u, l4_msgtag(0, 2, 0, 0), report_timeout());
  // No answer is no leave: the request fails as busy.
  if (l4_msgtag_has_error(t) || l4_msgtag_label(t) != 0 || l4_msgtag_words(t) < 1) {
    may_run_ = false;
    return;
  }
  int32_t r = int32_t(l4_utcb_mr_u(u)->mr[0]);
  // 3: the service watches no requests (it bounds whole holds).
  may_run_ = r == 0 || r == 3;
  reported_ = r == 0;
}

File_request_report::~File_request_report() {
  if (!reported_) return;
  l4_utcb_t *u = l4_utcb();
  l4_utcb_mr_u(u)->mr[0] = TZ_SEM_FILES_OP_END;
  l4_utcb_mr_u(u)->mr[1] = l4_umword_t(task_);
  l4_ipc_call(service(), u, l4_msgtag(0, 2, 0, 0), report_timeout());
}

}  // namespace gate
