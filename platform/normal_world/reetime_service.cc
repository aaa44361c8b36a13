#include "reetime_service.h"

namespace nw {

int Reetime_service::dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  // Any word is a mode; the gate widens it with its sign.
  l4_int32_t mode = 0;
  ios >> mode;
  Time_answer a = s_->clock_answer(int64_t(mode));
  if (a.label != 0) return a.label;
  ios << a.seconds << a.micros;
  return 0;
}

}  // namespace nw
