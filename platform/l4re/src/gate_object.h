// IPC gates: a seqpacket socket pair. Clients hold the client end; the
// holder of the server end may bind the gate to one of its threads.
#pragma once

#include "kobject.h"

namespace l4host {

class Gate_object : public Kobject {
 public:
  explicit Gate_object(Endpoint ep) : ep_(std::move(ep)) {}
  // A fresh gate with both ends.
  static std::shared_ptr<Gate_object> create();

  Kind kind() const override { return Kind::Gate; }
  bool invoke(l4_msgtag_t tag, l4_utcb_t *u, unsigned rights, l4_msgtag_t *reply) override;
  Endpoint const *endpoint() const override { return &ep_; }
  Export export_to(unsigned rights) const override;
  void destroy() override;
  std::shared_ptr<Kobject> reduced(unsigned rights) const override;

  // Binds to a thread of this task given by its capability.
  long bind(l4_cap_idx_t thread, l4_umword_t label);
  void unbind();

 private:
  Endpoint ep_;
};

}  // namespace l4host
