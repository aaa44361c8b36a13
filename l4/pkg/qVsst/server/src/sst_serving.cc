/*
 * Keeps a process-wide list of task ids, one entry for each live Serving object, and answers over
 * IPC whether a given task is in it. A Serving adds its entry when built and removes it when
 * destroyed, and serving() searches the list, all under one mutex held only for that moment.
 * start_serving_thread puts the answering loop on a detached thread, which binds the gate to
 * itself before it takes requests.
 */
#include "sst_serving.h"

#include <l4/cxx/ipc_server>
#include <l4/host/caller_task.h>
#include <l4/re/env.h>
#include <l4/sys/ipc_gate.h>
#include <pthread-l4.h>
#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace sst {
namespace {

// The tasks whose calls the server's threads carry out now (the main
// thread's table partitions, the dyn thread's per-TA ones), once a call.
std::mutex serving_lock;
std::vector<pid_t> &serving_tasks() {
  static auto *v = new std::vector<pid_t>;  // for the life of the program
  return *v;
}

}  // namespace

Serving::Serving() : task_(L4Re::Host::caller_task_id()) {
  std::lock_guard<std::mutex> g(serving_lock);
  serving_tasks().push_back(task_);
}

Serving::~Serving() {
  std::lock_guard<std::mutex> g(serving_lock);
  std::vector<pid_t> &v = serving_tasks();
  // Removes a single match, so a task with two calls in progress stays listed until the second one
  // ends.
  auto it = std::find(v.begin(), v.end(), task_);
  if (it != v.end()) v.erase(it);
}

bool serving(pid_t task) {
  std::lock_guard<std::mutex> g(serving_lock);
  std::vector<pid_t> const &v = serving_tasks();
  return task > 0 && std::find(v.begin(), v.end(), task) != v.end();
}

namespace {

class Serving_question : public L4::Server_object {
 public:
  int dispatch(l4_umword_t, L4::Ipc::Iostream &ios) override {
    l4_uint32_t task = 0;
    if (ios.words_left() == 0) return -L4_EINVAL;
    ios >> task;
    ios << l4_uint32_t(serving(pid_t(task)) ? 1 : 0);
    return 0;
  }
};

void *answer(void *) {
  // Static because the gate's label is this object's address, which has to stay valid while the
  // gate is bound.
  static Serving_question q;
  l4_cap_idx_t gate = l4re_env_get_cap("sst_serving");
  if (l4_error(l4_ipc_gate_bind_thread(gate, pthread_getl4cap(pthread_self()), reinterpret_cast<l4_umword_t>(&q))) != 0)
    return nullptr;
  L4::Basic_registry registry;
  L4::Server<> loop(l4_utcb());
  loop.loop(registry);
}

}  // namespace

bool start_serving_thread() {
  // A task without the gate has nothing to answer, and that counts as success.
  if (l4_is_invalid_cap(l4re_env_get_cap("sst_serving"))) return true;
  pthread_t t;
  if (pthread_create(&t, nullptr, answer, nullptr) != 0) return false;
  pthread_detach(t);
  return true;
}

}  // namespace sst
