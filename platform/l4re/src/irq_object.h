// Interrupt objects: a gate underneath (its pair of sockets, its binding to
// a thread). Triggering sends an empty message with the interrupt protocol
// label unless one is still queued, so triggers coalesce; attaching binds
// the receiving end to a thread of this task with a label.
#pragma once

#include "gate_object.h"

namespace l4host {

class Irq_object : public Kernel_object {
 public:
  explicit Irq_object(std::shared_ptr<Gate_object> gate) : gate_(std::move(gate)) {}
  static std::shared_ptr<Irq_object> create();

  Kind kind() const override { return Kind::Irq; }
  Export export_to(unsigned rights) const override;
  void destroy() override { gate_->destroy(); }

  long trigger();

 protected:
  long protocol() const override { return L4_PROTO_IRQ; }
  l4_msgtag_t serve(l4_umword_t op, l4_msgtag_t tag, l4_utcb_t *u) override;

 private:
  std::shared_ptr<Gate_object> gate_;
};

Kobject_ptr import_irq(l4_uint64_t id, std::vector<Shared_fd> const &fds);

}  // namespace l4host
