// The normal world's clock: one call to the gate's TZ_reetime service, which
// answers the seconds and microseconds the normal-world agent read.
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/sys/task.h>
#include <qv_time.h>

#include "time_log.h"

namespace {

l4_cap_idx_t reetime_cap() {
  l4_cap_idx_t c = l4re_env_get_cap("TZ_reetime");
  if (l4_is_invalid_cap(c)) return L4_INVALID_CAP;
  if (l4_msgtag_label(l4_task_cap_valid(L4RE_THIS_TASK_CAP, c)) != 1) return L4_INVALID_CAP;
  return c;
}

}  // namespace

extern "C" {

int _GetREETime(qv_time_record *out, int mode) {
  l4_cap_idx_t srv = reetime_cap();
  if (l4_is_invalid_cap(srv)) {
    QV_TIME_ERR("can't get TZ_reetime capability! \n");
    return -1;
  }
  l4_utcb_t *u = l4_utcb();
  l4_umword_t *mr = l4_utcb_mr_u(u)->mr;
  mr[0] = l4_umword_t(l4_uint32_t(mode));
  l4_msgtag_t t = l4_ipc_call(srv, u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  // An answer without both words would leave this thread's own request in
  // the registers, which must not pass for the normal world's clock.
  if (l4_msgtag_has_error(t) || l4_msgtag_label(t) < 0 || l4_msgtag_words(t) < 2) {
    QV_TIME_ERR("ipc call failed! \n");
    return -1;
  }
  l4_uint32_t sec = l4_uint32_t(mr[0]);
  l4_int32_t usec = l4_int32_t(l4_uint32_t(mr[1]));
  qv_pf_log_msg(2, "tv_sec : %x   tv_usec : %x \n", sec, l4_uint32_t(usec));
  if (out) {
    out->seconds = sec;
    out->millis = l4_uint32_t(usec / 1000);
  }
  return 0;
}

int GetREETimeMode1(qv_time_record *out) { return _GetREETime(out, 1); }

int GetREETimeMode0(qv_time_record *out) { return _GetREETime(out, 0); }

}  // extern "C"
