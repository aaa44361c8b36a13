// Thread creation through the tvm interface: a POSIX thread, optionally on
// a stack the caller provides, named by its kernel capability.
#include <pthread-l4.h>
#include <tvm_object.h>

#include "tvm_log.h"

extern "C" int tvm_create_ec(unsigned long *ec, unsigned long, void *(*fn)(void *), void *stack,
                             unsigned long stack_size) {
  if (!ec) return -4;
  // A thread without a function would only crash the task.
  if (!fn) {
    TVM_ERR("create thread failed. \n");
    return -7;
  }
  pthread_t t;
  if (!stack) {
    if (pthread_create(&t, nullptr, fn, nullptr) != 0) {
      TVM_ERR("create thread failed. \n");
      return -7;
    }
    *ec = pthread_getl4cap(t);
    // No one joins a thread made here: detached, it leaves nothing behind
    // when it ends. Detached only once its capability is taken.
    pthread_detach(t);
    return 0;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  TVM_LOG(2, "  create thread stack addr %p \n", stack);
  int stat = pthread_attr_setstack(&attr, stack, stack_size);
  if (stat != 0) {
    TVM_ERR("set stack fail stat = %x  \n", unsigned(stat));
    pthread_attr_destroy(&attr);
    return -4;
  }
  int r = pthread_create(&t, &attr, fn, nullptr);
  void *used = nullptr;
  size_t used_size = 0;
  pthread_attr_getstack(&attr, &used, &used_size);
  pthread_attr_destroy(&attr);
  if (r != 0) {
    TVM_ERR("create thread failed. \n");
    return -7;
  }
  *ec = pthread_getl4cap(t);
  pthread_detach(t);
  TVM_LOG(2, " create thread stack addr %p \n", used);
  return 0;
}
