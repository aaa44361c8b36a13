// TZ_sem: counting semaphores for every TEE task, named (shared by name)
// or private (the creator's and the tasks it lets in). A wait for the
// service's own lock is held here while its turn has not come (the caller
// stays blocked in its call: a wait the TEE serves, held_waits.h), unless
// the task holds the lock itself (Sem_table::may_hold); any other attempt
// answers at once and clients poll. Units a task took and
// did not give back return when the task ends, so a task killed while it
// holds a lock does not keep it from every other task for good, and what
// a task made goes with it (a named one with the last task that made or
// opened it). The lock "TZ_vfs" is the service's own: made at start, so no
// task makes it first or deletes it; its waiters are served in turn, and a
// task keeps it at most the hold bound while another waits
// (TZ_SEM_HOLD_BOUND_MS, default 10000, 0 none), counted across its
// give-backs and retakes (Sem_table::add_system). Served "TZ_sem_files"
// (the gate alone holds it), the service hears of every
// file request in flight, and holds the lock for them: a holder without a
// request in flight keeps it at most TZ_SEM_IDLE_HOLD_MS (default 1000)
// while another waits, one past the hold bound makes no further request
// while another waits, and the gate carries out no request of a task that
// does not hold it.
#include <l4/cxx/ipc_server>
#include <l4/host/caller_task.h>
#include <l4/re/env.h>
#include <l4/re/util/object_registry>
#include <tz_sem_protocol.h>

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "held_waits.h"
#include "holder_watch.h"
#include "sem_table.h"

namespace {

class Sem_server : public L4::Server_object {
 public:
  int dispatch(l4_umword_t, L4::Ipc::Iostream &ios) override {
    l4_uint32_t op = 0;
    ios >> op;
    int r = serve(op, ios);
    retry_held();
    return r;
  }

  // Held waits are tried again: the lock may have come free, or a hold
  // past its bound be taken back.
  void retry_held() {
    held_.retry(table_, now_ms(), [this](tzsem::Task_id t) { watch_task(pid_t(t)); });
  }

 private:
  int serve(l4_uint32_t op, L4::Ipc::Iostream &ios) {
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
      case TZ_SEM_OP_GRANT:
        return grant(ios);
      case TZ_SEM_OP_ATTEMPTS: {
        l4_uint32_t id = 0;
        ios >> id;
        ios << table_.attempts(id);
        return 0;
      }
      case TZ_SEM_OP_TABLE_SIZE:
        reap_ended();
        ios << l4_uint32_t(table_.size());
        return 0;
      default:
        return -L4_ENOSYS;
    }
  }

  int create(L4::Ipc::Iostream &ios) {
    l4_int32_t a = 0, b = 0;
    l4_uint32_t n = 0;
    ios >> a >> b >> n;
    unsigned words = ios.words_left();
    if (n > TZ_SEM_MAX_NAME || words < (n + 3) / 4) return -L4_EINVAL;
    uint32_t packed[TZ_SEM_MAX_NAME / 4] = {};
    for (unsigned i = 0; i < (n + 3) / 4; ++i) ios >> packed[i];
    std::string name;
    for (l4_uint32_t i = 0; i < n; ++i) name += tz_sem_name_byte(packed, i);
    reap_ended();
    l4_uint32_t id = 0;
    tzsem::Task_id by = caller();
    l4_int32_t status = table_.create(name, a, b, &id, by);
    // The end of a task that made or opened a semaphore deletes what it
    // made and lets go of what it opened: it is watched from now on.
    if (status >= 0 && by != tzsem::kNoTask && table_.involves(by)) watch_caller(pid_t(by));
    ios << id << status;
    return 0;
  }

  // The creator of a private semaphore lets a task in: the task is watched
  // so that its end takes the grant back before its number comes to
  // another task.
  int grant(L4::Ipc::Iostream &ios) {
    l4_uint32_t id = 0, task = 0;
    ios >> id >> task;
    reap_ended();
    pid_t t = pid_t(task);
    int fd = t > 0 ? int(syscall(SYS_pidfd_open, t, 0)) : -1;
    if (t <= 0 || fd < 0) {
      ios << l4_int32_t(tzsem::kBadArg);
      return 0;
    }
    l4_int32_t r = table_.grant(id, t, caller());
    if (r == 0 && !holders_.watched(t))
      holders_.watch(t, fd);
    else
      close(fd);
    ios << r;
    return 0;
  }

  int signal(L4::Ipc::Iostream &ios) {
    l4_uint32_t id = 0;
    l4_int32_t count = 0;
    ios >> id >> count;
    pid_t by = L4Re::Host::caller_task_id();
    ios << l4_int32_t(table_.signal(id, count, by < 0 ? tzsem::kNoTask : by, now_ms()));
    if (by >= 0 && !table_.involves(by)) holders_.forget(by);
    return 0;
  }

  // id, count and, optionally, how long the caller lets a wait for the
  // service's own lock be held (0 or none: answered at once).
  int wait_attempt(L4::Ipc::Iostream &ios) {
    l4_uint32_t id = 0, hold_ms = 0;
    l4_int32_t count = 0;
    ios >> id >> count;
    if (ios.words_left()) ios >> hold_ms;
    // Units of tasks that ended since go back before anyone is refused. A
    // new task given the number of one that ended is watched afresh below.
    reap_ended();
    pid_t by = L4Re::Host::caller_task_id();
    l4_int32_t r = table_.try_wait(id, count, by < 0 ? tzsem::kNoTask : by, now_ms());
    if (r == tzsem::kTaken && by >= 0) watch_caller(by);
    if (r == tzsem::kBusy && by >= 0 && hold_ms && table_.may_hold(id, by) && held_.hold(id, count, by, hold_ms, now_ms()))
      return L4::L4_ENOREPLY;
    ios << r;
    return 0;
  }

  // A task that took units while no call of its was served here.
  void watch_task(pid_t t) {
    if (holders_.watched(t)) return;
    int fd = int(syscall(SYS_pidfd_open, t, 0));
    if (fd >= 0)
      holders_.watch(t, fd);
    else
      table_.release_task(t);  // it ended while waiting: it keeps nothing
  }

  void reap_ended() {
    for (pid_t gone : holders_.take_ended()) table_.release_task(gone);
  }

  // Watches the calling task (by) unless it is watched already.
  void watch_caller(pid_t by) {
    if (holders_.watched(by)) return;
    int fd = L4Re::Host::caller_task_watch();
    if (fd >= 0)
      holders_.watch(by, fd);
    else
      table_.release_task(by);  // it ended while asking: it keeps nothing
  }

  static uint64_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
  }

  static tzsem::Task_id caller() {
    pid_t by = L4Re::Host::caller_task_id();
    return by < 0 ? tzsem::kNoTask : by;
  }

  // Tasks that hold nothing any more need no watching.
  void forget_idle_holders() {
    for (pid_t t : holders_.tasks())
      if (!table_.involves(t)) holders_.forget(t);
  }

  tzsem::Sem_table table_;
  tzsem::Holder_watch holders_;
  tzsem::Held_waits held_;

 public:
  Sem_server() { table_.add_system("TZ_vfs", 1, 1, bound_ms("TZ_SEM_HOLD_BOUND_MS", 10000)); }

  // The gate reports the file requests in flight from now on.
  void watch_file_requests() { table_.watch_file_requests("TZ_vfs", bound_ms("TZ_SEM_IDLE_HOLD_MS", 1000)); }

  // "TZ_sem_files": the gate's reports.
  int file_request(L4::Ipc::Iostream &ios) {
    l4_uint32_t op = 0, task = 0;
    ios >> op >> task;
    tzsem::Task_id t = tzsem::Task_id(pid_t(task));
    if (op == TZ_SEM_FILES_OP_BEGIN) {
      reap_ended();
      ios << l4_int32_t(t > 0 ? table_.file_request_begin(t, now_ms()) : tzsem::kBusy);
      return 0;
    }
    if (op != TZ_SEM_FILES_OP_END) return -L4_ENOSYS;
    table_.file_request_end(t, now_ms());
    return 0;
  }

 private:
  // Digits only, at most an hour; anything else keeps the default.
  static uint32_t bound_ms(char const *name, uint32_t fallback) {
    char const *v = getenv(name);
    if (!v || !*v) return fallback;
    uint64_t ms = 0;
    for (char const *p = v; *p; ++p) {
      if (*p < '0' || *p > '9') return fallback;
      ms = ms * 10 + uint64_t(*p - '0');
      if (ms > 3600000) return fallback;
    }
    return uint32_t(ms);
  }
};

// The service's clock: a tick now and then tries the held waits again (a
// hold past its bound is taken back, a held wait is given back to ask
// again), served on the same thread as the semaphores.
class Clock : public L4::Server_object {
 public:
  explicit Clock(Sem_server &s) : s_(s) {}
  int dispatch(l4_umword_t, L4::Ipc::Iostream &) override {
    s_.retry_held();
    return L4::L4_ENOREPLY;
  }
  // Ticks through the gate every kTickMs from a thread of its own; a tick
  // that finds the gate full is dropped.
  static void run(l4_cap_idx_t gate) {
    std::thread([gate] {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
        l4_ipc_send(gate, l4_utcb(), l4_msgtag(0, 0, 0, 0), L4_IPC_BOTH_TIMEOUT_0);
      }
    }).detach();
  }

 private:
  static constexpr int kTickMs = 50;
  Sem_server &s_;
};

// The gate's reports, served on the same thread as the semaphores.
class File_requests : public L4::Server_object {
 public:
  explicit File_requests(Sem_server &s) : s_(s) {}
  int dispatch(l4_umword_t, L4::Ipc::Iostream &ios) override {
    int r = s_.file_request(ios);
    s_.retry_held();
    return r;
  }

 private:
  Sem_server &s_;
};

}  // namespace

int main() {
  static Sem_server server;
  static File_requests files(server);
  static Clock clock(server);
  L4Re::Util::Registry_server<> srv;
  if (!srv.registry()->register_obj(&server, "TZ_sem").is_valid()) {
    std::fprintf(stderr, "TZ_sem: no TZ_sem capability to serve\n");
    return 1;
  }
  // Without the gate's reports a hold is bounded as a whole.
  if (!l4_is_invalid_cap(l4re_env_get_cap("TZ_sem_files")) &&
      srv.registry()->register_obj(&files, "TZ_sem_files").is_valid())
    server.watch_file_requests();
  auto tick = srv.registry()->register_obj(&clock);
  if (tick.is_valid()) Clock::run(tick.cap());
  srv.loop();
}
