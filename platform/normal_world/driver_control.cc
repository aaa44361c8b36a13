#include "driver_control.h"

#include <l4/sys/err.h>
#include <nw_control_protocol.h>

namespace nw {

namespace {
constexpr long kWaitMs = 60000;
}

bool announce_page(State *s, Nq_driver *d, uint32_t size, long timeout_ms) {
  nq_entry e{};
  e.command = NQ_TRIGGER;
  e.sub_command = NQ_TRIGGER_VFS_SHM;
  e.arg1 = s->page_pa;
  e.arg2 = size ? size : s->page_size;
  if (!d->request(e, nullptr, timeout_ms)) return false;
  s->announced_size = uint32_t(e.arg2);
  s->announced = true;
  return true;
}

int Driver_control::dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  l4_uint32_t op = 0;
  ios >> op;
  switch (op) {
    case NW_CTL_ANNOUNCE: {
      l4_uint32_t size = 0;
      ios >> size;
      return announce_page(s_, d_, size, kWaitMs) ? 0 : -L4_EIO;
    }
    case NW_CTL_TIME_ANSWER: {
      Time_answer a;
      a.set = true;
      ios >> a.label >> a.seconds >> a.micros;
      std::lock_guard<std::mutex> g(s_->lock);
      s_->next_time = a;
      return 0;
    }
    case NW_CTL_STATS: {
      uint64_t mode = uint64_t(s_->last_mode.load());
      ios << s_->vfs_requests.load() << s_->time_requests.load() << l4_uint32_t(mode) << l4_uint32_t(mode >> 32);
      return 0;
    }
    case NW_CTL_FORCE_RESULT: {
      l4_int32_t r = 0;
      ios >> r;
      s_->forced_result = r;
      s_->force_result = true;
      return 0;
    }
    case NW_CTL_END_AT_TIME:
      s_->end_at_time = true;
      return 0;
    case NW_CTL_WAIT_READY:
      return d_->wait_ready(kWaitMs) ? 0 : -L4_EIO;
    default:
      return -L4_ENOSYS;
  }
}

}  // namespace nw
