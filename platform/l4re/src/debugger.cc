/*
 * Lets a debugger name a thread of this process through its capability; a valid object of another
 * kind, or a thread that local_pthread does not find, reports success and the name is dropped.
 */
#include <l4/sys/debugger.h>
#include <l4/sys/err.h>
#include <pthread.h>

#include <cstring>
#include <mutex>

#include "cap_table.h"
#include "thread_ctx.h"

extern "C" l4_msgtag_t l4_debugger_set_object_name(l4_cap_idx_t cap, const char *name) {
  l4host::Cap_entry e = l4host::Cap_table::get().lookup(cap);
  if (!e.obj || !name) return l4_msgtag(-L4_EINVAL, 0, 0, 0);
  if (e.obj->kind() != l4host::Kind::Thread) return l4_msgtag(0, 0, 0, 0);
  pthread_t t;
  if (!l4host::local_pthread(e.obj->endpoint()->id, &t)) return l4_msgtag(0, 0, 0, 0);
  char buf[16];  // the host keeps 15 characters
  std::strncpy(buf, name, sizeof(buf) - 1);
  buf[sizeof(buf) - 1] = '\0';
  pthread_setname_np(t, buf);
  return l4_msgtag(0, 0, 0, 0);
}
