// TZ_sem: named counting semaphores for every TEE task. Waits never block
// here: an attempt answers at once and clients poll. Units a task took and
// did not give back return when the task ends, so a task killed while it
// holds a lock does not keep it from every other task for good.
#include <l4/cxx/ipc_server>
#include <l4/host/caller_task.h>
#include <l4/re/util/object_registry>
#include <tz_sem_protocol.h>

#include <cstdio>
#include <string>

#include "holder_watch.h"
#include "sem_table.h"

namespace {

class Sem_server : public L4::Server_object {
 public:
  int dispatch(l4_umword_t, L4::Ipc::Iostream &ios) override {
    l4_uint32_t op = 0;
    ios >> op;
    switch (op) {
      case TZ_SEM_OP_CREATE:
        return create(ios);
      case TZ_SEM_OP_SIGNAL:
        return signal(ios);
      case TZ_SEM_OP_WAIT:
        return wait_attempt(ios);
      case TZ_SEM_OP_DELETE: {
        l4_uint32_t id = 0;
        ios >> id;
        ios << l4_int32_t(table_.remove(id, caller()));
        forget_idle_holders();
        return 0;
      }
      case TZ_SEM_OP_ATTEMPTS: {
        l4_uint32_t id = 0;
        ios >> id;
        ios << table_.attempts(id);
        return 0;
      }
      default:
        return -L4_ENOSYS;
    }
  }

 private:
  int create(L4::Ipc::Iostream &ios) {
    l4_int32_t a = 0, b = 0;
    l4_uint32_t n = 0;
    ios >> a >> b >> n;
    unsigned words = ios.words_left();
    if (n == 0 || n > TZ_SEM_MAX_NAME || words < (n + 3) / 4) return -L4_EINVAL;
    uint32_t packed[TZ_SEM_MAX_NAME / 4] = {};
    for (unsigned i = 0; i < (n + 3) / 4; ++i) ios >> packed[i];
    std::string name;
    for (l4_uint32_t i = 0; i < n; ++i) name += tz_sem_name_byte(packed, i);
    l4_uint32_t id = 0;
    l4_int32_t status = table_.create(name, a, b, &id, caller());
    ios << id << status;
    return 0;
  }

  int signal(L4::Ipc::Iostream &ios) {
    l4_uint32_t id = 0;
    l4_int32_t count = 0;
    ios >> id >> count;
    pid_t by = L4Re::Host::caller_task_id();
    ios << l4_int32_t(table_.signal(id, count, by < 0 ? tzsem::kNoTask : by));
    if (by >= 0 && !table_.holds_any(by)) holders_.forget(by);
    return 0;
  }

  int wait_attempt(L4::Ipc::Iostream &ios) {
    l4_uint32_t id = 0;
    l4_int32_t count = 0;
    ios >> id >> count;
    // Units of tasks that ended since go back before anyone is refused. A
    // new task given the number of one that ended is watched afresh below.
    for (pid_t gone : holders_.take_ended()) table_.release_task(gone);
    pid_t by = L4Re::Host::caller_task_id();
    l4_int32_t r = table_.try_wait(id, count, by < 0 ? tzsem::kNoTask : by);
    if (r == tzsem::kTaken && by >= 0 && !holders_.watched(by)) {
      int fd = L4Re::Host::caller_task_watch();
      if (fd >= 0)
        holders_.watch(by, fd);
      else
        table_.release_task(by);  // it ended while asking: it holds nothing
    }
    ios << r;
    return 0;
  }

  static tzsem::Task_id caller() {
    pid_t by = L4Re::Host::caller_task_id();
    return by < 0 ? tzsem::kNoTask : by;
  }

  // Tasks that hold nothing any more need no watching.
  void forget_idle_holders() {
    for (pid_t t : holders_.tasks())
      if (!table_.holds_any(t)) holders_.forget(t);
  }

  tzsem::Sem_table table_;
  tzsem::Holder_watch holders_;
};

}  // namespace

int main() {
  static Sem_server server;
  L4Re::Util::Registry_server<> srv;
  if (!srv.registry()->register_obj(&server, "TZ_sem").is_valid()) {
    std::fprintf(stderr, "TZ_sem: no TZ_sem capability to serve\n");
    return 1;
  }
  srv.loop();
}
