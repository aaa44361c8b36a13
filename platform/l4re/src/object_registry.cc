/*
 * Ties server objects to IPC gates served by one thread, using the object's address as the gate's
 * label. An object is registered either on a capability the environment already holds under a
 * service name or on a new gate in a freshly allocated slot. The object remembers its capability,
 * which unregister_obj later uses to undo the binding, so it must stay alive and in place while
 * registered.
 */
#include <l4/re/util/cap_alloc>
#include <l4/re/util/object_registry>
#include <l4/sys/factory.h>
#include <l4/sys/ipc_gate.h>
#include <l4/sys/task.h>
#include <pthread-l4.h>

#include "cap_table.h"
#include "gate_object.h"

namespace L4Re {
namespace Util {

Object_registry::Object_registry()
    : server_(Env::env()->main_thread()), factory_(Env::env()->factory()) {
  // Serve on the thread that builds the registry.
  l4_cap_idx_t self = pthread_getl4cap(pthread_self());
  // Without a valid capability for the calling thread, the main thread set above remains the
  // server.
  if (l4_is_valid_cap(self)) server_ = L4::Cap<L4::Thread>(self);
}

Object_registry::Object_registry(L4::Cap<L4::Thread> server, L4::Cap<L4::Factory> factory)
    : server_(server), factory_(factory) {}

L4::Cap<L4::Kobject> Object_registry::register_obj(L4::Server_object *o, char const *service) {
  L4::Cap<L4::Kobject> cap = Env::env()->get_cap<L4::Kobject>(service);
  if (!o || !cap.is_valid()) return L4::Cap<L4::Kobject>();
  l4_msgtag_t t = l4_ipc_gate_bind_thread(cap.cap(), server_.cap(), reinterpret_cast<l4_umword_t>(o));
  if (l4_error(t) < 0) return L4::Cap<L4::Kobject>();
  o->set_obj_cap(cap);
  return cap;
}

L4::Cap<L4::Kobject> Object_registry::register_obj(L4::Server_object *o) {
  if (!o) return L4::Cap<L4::Kobject>();
  L4::Cap<L4::Kobject> cap = cap_alloc.alloc<L4::Kobject>();
  if (!cap.is_valid()) return cap;
  l4_msgtag_t t = l4_factory_create_gate(factory_.cap(), cap.cap(), server_.cap(),
                                         reinterpret_cast<l4_umword_t>(o));
  if (l4_error(t) < 0) {
    // The slot was taken before the gate could be made, so it goes back on failure.
    cap_alloc.free(cap);
    return L4::Cap<L4::Kobject>();
  }
  o->set_obj_cap(cap);
  return cap;
}

bool Object_registry::unregister_obj(L4::Server_object *o) {
  if (!o || !o->obj_cap().is_valid()) return false;
  L4::Cap<L4::Kobject> cap = o->obj_cap();
  l4host::Cap_entry e = l4host::Cap_table::get().lookup(cap.cap());
  if (e.obj && e.obj->kind() == l4host::Kind::Gate)
    static_cast<l4host::Gate_object *>(e.obj.get())->unbind();
  // Only slots within the allocator's range are unmapped and given back; any other capability is
  // unbound but stays in its slot.
  if (cap_alloc.in_range(cap)) {
    l4_task_unmap(L4RE_THIS_TASK_CAP, cap.fpage(L4_CAP_FPAGE_RWSD), L4_FP_DELETE_OBJ);
    cap_alloc.free(cap);
  }
  // Clearing the capability makes a second call for the same object return false instead of
  // freeing the slot twice.
  o->set_obj_cap(L4::Cap<L4::Kobject>());
  return true;
}

}  // namespace Util
}  // namespace L4Re
