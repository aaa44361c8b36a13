/*
 * Answers control requests by reading an operation word from the message and acting on the shared
 * State. Two operations are handled in dispatch, and the rest go to agent_control_op, which the
 * driver's own gate calls as well. The scripted time answer and the forced result are stored under
 * the State's lock.
 */
#include "control_service.h"

#include <l4/sys/err.h>
#include <nw_control_protocol.h>

#include "rpmb_emulator.h"

namespace nw {

int Control_service::dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  l4_uint32_t op = 0;
  ios >> op;
  switch (op) {
    case NW_CTL_ANNOUNCE: {
      l4_uint32_t size = 0;
      ios >> size;
      // Size 0 stands for the whole page: with a page_size of 4096, 0 announces 4096 and 512
      // announces 512.
      s_->announced_size = size ? size : l4_uint32_t(s_->page_size);
      s_->announced = true;
      return 0;
    }
    case NW_CTL_WAIT_READY:
      return 0;
    default:
      return agent_control_op(s_, op, ios);
  }
}

int agent_control_op(State *s, l4_uint32_t op, L4::Ipc::Iostream &ios) {
  switch (op) {
    case NW_CTL_TIME_ANSWER: {
      Time_answer a;
      a.set = true;
      ios >> a.label >> a.seconds >> a.micros;
      std::lock_guard<std::mutex> g(s->lock);
      s->next_time = a;
      return 0;
    }
    case NW_CTL_STATS: {
      uint64_t mode = uint64_t(s->last_mode.load());
      ios << s->vfs_requests.load() << s->time_requests.load() << l4_uint32_t(mode) << l4_uint32_t(mode >> 32);
      return 0;
    }
    case NW_CTL_FORCE_RESULT: {
      l4_int32_t r = 0;
      l4_uint32_t command = 0, skip = 0, refuse = 0;
      ios >> r;
      // Shorter messages leave command, skip and refuse at 0.
      if (ios.tag().words() >= 4) ios >> command >> skip;
      if (ios.tag().words() >= 5) ios >> refuse;
      std::lock_guard<std::mutex> g(s->lock);
      s->forced_result = r;
      s->force_command = command;
      s->force_skip = skip;
      s->force_refuses = refuse != 0;
      // Raised while the lock is still held, so a reader that takes the lock sees the flag
      // together with its four values.
      s->force_result = true;
      return 0;
    }
    case NW_CTL_END_AT_TIME:
      s->end_at_time = true;
      return 0;
    case NW_CTL_RPMB_FAULT: {
      l4_uint32_t fault = 0, arg = 0;
      ios >> fault >> arg;
      return s->rpmb ? s->rpmb->arm(fault, arg) : -L4_EINVAL;
    }
    default:
      return -L4_ENOSYS;
  }
}

}  // namespace nw
