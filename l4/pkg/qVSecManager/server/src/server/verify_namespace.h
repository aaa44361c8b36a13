// The verification service VSD: one name-space object that answers a TA
// query with the verified image's dataspace, or -2.
#ifndef QV_VERIFY_NAMESPACE_H
#define QV_VERIFY_NAMESPACE_H

#include <l4/cxx/ipc_server>
#include <l4/sys/types.h>
#include <pthread.h>

#include "sec_package_query.h"

class Verify_namespace : public L4::Server_object {
 public:
  explicit Verify_namespace(Sec_ta_verify_step &step = sec_verify_ta_step()) : step_(step) {}
  ~Verify_namespace() override;

  int dispatch(l4_umword_t obj, L4::Ipc::Iostream &ios) override;

 private:
  // Keeps the content of the last answered query until the next one.
  void keep_content(l4_cap_idx_t content);

  Sec_ta_verify_step &step_;
  pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
  l4_cap_idx_t previous_ = L4_INVALID_CAP;
};

// Serves VSD on the calling thread; returns only when the name is missing or
// cannot be bound (logged), with nullptr for pthread_exit.
void *start_verify_server(void *arg);

#endif
