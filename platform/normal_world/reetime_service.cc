#include "reetime_service.h"

#include <time.h>
#include <unistd.h>

namespace nw {

int Reetime_service::dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  // Any word is a mode; the gate widens it with its sign.
  l4_int32_t mode = 0;
  ios >> mode;
  s_->last_mode = int64_t(mode);
  s_->time_requests++;
  if (s_->end_at_time) _exit(0);
  Time_answer a;
  {
    std::lock_guard<std::mutex> g(s_->lock);
    a = s_->next_time;
    s_->next_time = Time_answer();
  }
  if (!a.set) {
    // The agent's own clock: the wall clock for mode 0, boot time otherwise.
    struct timespec ts = {};
    clock_gettime(mode == 0 ? CLOCK_REALTIME : CLOCK_BOOTTIME, &ts);
    a.seconds = uint32_t(ts.tv_sec);
    a.micros = uint32_t(ts.tv_nsec / 1000);
  }
  if (a.label != 0) return a.label;
  ios << a.seconds << a.micros;
  return 0;
}

}  // namespace nw
