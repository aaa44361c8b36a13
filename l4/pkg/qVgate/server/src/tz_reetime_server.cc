// TZ_reetime: the normal world's clock. Any word is a selector, passed on
// widened with its sign.
#include <l4/sys/err.h>
#include <nq_protocol.h>

#include "tz_servers.h"

namespace gate {

int TZ_reetime_server::dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  int32_t selector = int32_t(uint32_t(l4_utcb_mr()->mr[0]));
  if (ree_request(*s_, NQ_REE_ANSWER_TIME, uint64_t(int64_t(selector)), true) != 0) return -L4_EBUSY;
  uint64_t seconds, micros;
  {
    std::lock_guard<std::mutex> l(s_->words_mu);
    seconds = s_->answer1;
    micros = s_->answer2;
  }
  ios << l4_uint32_t(seconds) << l4_uint32_t(micros);
  return 0;
}

}  // namespace gate
