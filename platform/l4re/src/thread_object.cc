// Thread capabilities. A thread of this task is reached through its own
// queue; sends to a thread are rendezvous.
#include <l4/sys/err.h>

#include "thread_ctx.h"

namespace l4host {
namespace {

class Thread_object : public Kobject {
 public:
  explicit Thread_object(std::shared_ptr<Thread_ctx> ctx) : local_(ctx), ep_(ctx->self_endpoint()) {}
  explicit Thread_object(Endpoint ep) : ep_(std::move(ep)) {}

  Kind kind() const override { return Kind::Thread; }
  bool invoke(l4_msgtag_t tag, l4_utcb_t *, unsigned, l4_msgtag_t *reply) override {
    // Thread control is not modelled: threads are the host's.
    if (tag.label() == L4_PROTO_THREAD || tag.label() == L4_PROTO_KOBJECT) {
      *reply = reply_tag(-L4_ENOSYS);
      return true;
    }
    return false;
  }
  Endpoint const *endpoint() const override { return &ep_; }
  Export export_to(unsigned) const override {
    Export x;
    x.kind = Kind::Thread;
    x.id = ep_.id;
    x.fds.push_back(ep_.client);
    return x;
  }

 private:
  std::weak_ptr<Thread_ctx> local_;
  Endpoint ep_;
};

}  // namespace

Kobject_ptr make_thread_object(std::shared_ptr<Thread_ctx> ctx) {
  return std::make_shared<Thread_object>(std::move(ctx));
}

Kobject_ptr make_remote_thread_object(uint64_t id, Shared_fd client) {
  Endpoint ep;
  ep.client = std::move(client);
  ep.id = id;
  ep.rendezvous = true;
  return std::make_shared<Thread_object>(std::move(ep));
}

}  // namespace l4host
