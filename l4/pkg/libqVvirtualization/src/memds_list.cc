// The served ranges of this task: created and removed under one module
// mutex, which also guards the lazy start of the shared server thread.
//
// Removing a range deletes its gate for every holder, then destroys the
// object on the server thread itself (through a private gate), so that no
// request being served on it at that moment runs on freed memory. The
// caller still holds the (now empty) slot and frees it.
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/sys/task.h>
#include <thread_server.h>
#include <tvm_memds.h>
#include <tvm_mutex.h>

#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "tvm_log.h"

namespace {

constexpr unsigned long kPage = 0x1000;

struct Served {
  l4_cap_idx_t gate;
  std::unique_ptr<TvmDataspace> ds;
};

// Destroys the objects handed to it, one request after the other served.
class Retirer : public L4::Server_object {
 public:
  void retire(std::unique_ptr<TvmDataspace> ds) {
    std::lock_guard<std::mutex> g(lock_);
    retired_.push_back(std::move(ds));
  }
  int dispatch(l4_umword_t, L4::Ipc::Iostream &) override {
    std::vector<std::unique_ptr<TvmDataspace>> gone;
    {
      std::lock_guard<std::mutex> g(lock_);
      gone.swap(retired_);
    }
    return 0;
  }

 private:
  std::mutex lock_;
  std::vector<std::unique_ptr<TvmDataspace>> retired_;
};

tvm_mutex lock = {0, 0, 1};
Thread_server *server = nullptr;  // lives for the life of the task
Retirer retirer;
l4_cap_idx_t retirer_gate = L4_INVALID_CAP;
std::list<Served> served;

class Guard {
 public:
  Guard() { tvm_mutex_lock(&lock); }
  ~Guard() { tvm_mutex_unlock(&lock); }
  Guard(Guard const &) = delete;
  Guard &operator=(Guard const &) = delete;
};

void print_gates() {
  for (auto const &s : served) TVM_LOG(2, "pds->memdscap = %x\n", unsigned(s.gate));
}

// Under the module mutex.
bool start_server() {
  if (!server) server = new Thread_server();
  if (l4_is_invalid_cap(retirer_gate)) retirer_gate = server->bind_server_obj(&retirer);
  return l4_is_valid_cap(retirer_gate);
}

}  // namespace

int create_memds(unsigned long start, unsigned int size, unsigned int flags, L4::Cap<L4::Ipc_gate> *gate) {
  if (!gate) return -4;
  // Maps hand out whole pages: an unaligned start would give away the
  // neighbouring memory before it, an unaligned end could not be mapped.
  if ((start | size) & (kPage - 1)) {
    TVM_ERR("range %lx + %x is not page-aligned\n", start, size);
    return -22;
  }
  l4_cap_idx_t g;
  {
    Guard guard;
    auto ds = std::make_unique<TvmDataspace>(start, size, flags);
    g = start_server() ? server->bind_server_obj(ds.get()) : L4_INVALID_CAP;
    // A range nobody can reach is not listed: its object would only leak.
    if (l4_is_invalid_cap(g)) {
      TVM_ERR("create mem ds failed\n");
      return -1;
    }
    served.push_back(Served{g, std::move(ds)});
  }
  TVM_LOG(1, "create mem ds = %x \n", unsigned(g));
  *gate = L4::Cap<L4::Ipc_gate>(g);
  return 0;
}

int destory_memds(L4::Cap<L4::Ipc_gate> *gate) {
  if (!gate || gate->cap() == L4_INVALID_CAP) {
    TVM_ERR("the ds cap is invaild\n");
    return -1;
  }
  {
    Guard guard;
    if (!server) {
      TVM_LOG(1, "create dataspace  thread is not  already  \n");
      return -3;
    }
    print_gates();
    auto it = served.begin();
    while (it != served.end() && it->gate != gate->cap()) ++it;
    if (it == served.end()) {
      TVM_LOG(1, "ds cap is invaild\n");
      return -2;
    }
    TVM_LOG(1, "get ds cap index = 0x%x\n", unsigned(it->gate));
    // End the gate for every holder first: no request can reach the object
    // after this, and those already served finish before the retirer runs.
    l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(it->gate, 0, L4_CAP_FPAGE_RWSD), L4_FP_DELETE_OBJ);
    retirer.retire(std::move(it->ds));
    served.erase(it);
    TVM_LOG(1, "after remove note from list\n");
    print_gates();
  }
  // Outside the module mutex: the server thread takes no part of it.
  l4_ipc_call(retirer_gate, l4_utcb(), l4_msgtag(0, 0, 0, 0), L4_IPC_NEVER);
  return 0;
}
