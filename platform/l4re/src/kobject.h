// Objects that capabilities name. Kernel protocols (factory, task, bind,
// scheduler) are carried out in the calling process; gates and threads are
// reached through sockets (Endpoint).
#pragma once

#include <l4/sys/err.h>
#include <l4/sys/types.h>
#include <l4/sys/utcb.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "fd.h"

namespace l4host {

// Kinds of objects; the values travel in messages. Dataspaces, region maps,
// memory allocators, name spaces and interrupts take the reserved values.
enum class Kind : uint32_t {
  None = 0,
  Task = 1,
  Factory = 2,
  Thread = 3,
  Gate = 4,
  Scheduler = 5,
  Log = 6,
  Irq = 7,
  Dataspace = 8,
  Region_map = 9,
  Mem_alloc = 10,
  Namespace = 11,
  Vm = 16,
};

// Objects every task has its own of: a starter gives a new task one of the
// kind (Task_process), a message carries none.
inline bool is_own_kind(Kind k) {
  return k == Kind::Factory || k == Kind::Scheduler || k == Kind::Log || k == Kind::Region_map ||
         k == Kind::Mem_alloc;
}

// Where messages to a gate or a thread go. Holding the server end is the
// right to bind the gate to a thread.
struct Endpoint {
  Shared_fd client;
  Shared_fd server;
  uint64_t id = 0;          // thread id for thread endpoints
  bool rendezvous = false;  // sends wait until the receiver takes the message
};

// What a capability contributes to a message that maps it.
struct Export {
  Kind kind = Kind::None;
  uint64_t id = 0;
  std::vector<Shared_fd> fds;
};

class Kobject {
 public:
  virtual ~Kobject() = default;
  virtual Kind kind() const = 0;

  // Handles a kernel protocol addressed to this object in the calling
  // process. Returns true with the reply tag, false when the message is for
  // the object's receiver (endpoint()).
  virtual bool invoke(l4_msgtag_t tag, l4_utcb_t *u, unsigned rights, l4_msgtag_t *reply) = 0;

  virtual Endpoint const *endpoint() const { return nullptr; }
  // Descriptors to map this object into another task with the given rights.
  virtual Export export_to(unsigned rights) const {
    (void)rights;
    return Export{};
  }
  // Deletes the object for every holder (unmap with the delete right).
  virtual void destroy() {}
  // The object as seen through a capability with fewer rights (a gate
  // without the delete right cannot be served), or null for the same.
  virtual std::shared_ptr<Kobject> reduced(unsigned rights) const {
    (void)rights;
    return nullptr;
  }
};

using Kobject_ptr = std::shared_ptr<Kobject>;

l4_msgtag_t reply_tag(long label, unsigned words = 0);

// An object the kernel serves in the calling task: one protocol label, the
// operation in word 0.
class Kernel_object : public Kobject {
 public:
  bool invoke(l4_msgtag_t tag, l4_utcb_t *u, unsigned, l4_msgtag_t *reply) final {
    if (tag.label() != protocol())
      *reply = reply_tag(-L4_EBADPROTO);
    else if (tag.words() == 0)
      *reply = reply_tag(-L4_EINVAL);
    else
      *reply = serve(u->mrs.mr[0], tag, u);
    return true;
  }

 protected:
  virtual long protocol() const = 0;
  virtual l4_msgtag_t serve(l4_umword_t op, l4_msgtag_t tag, l4_utcb_t *u) = 0;
};

// Builds the receiving side's object for a mapped item, or null.
Kobject_ptr import_object(Kind kind, uint64_t id, std::vector<Shared_fd> const &fds);

}  // namespace l4host
