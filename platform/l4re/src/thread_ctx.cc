/*
 * Gives each calling thread a context with its own epoll wait set and socket pair, and keeps the
 * contexts in one locked map keyed by pthread handle. Lookups try a thread-local pointer first,
 * then the map, which creates a missing context. Gates join a wait set under numeric keys, and the
 * key of an epoll event leads back to a socket and label. The child of a fork swaps the copied
 * contexts for a single new one, which depends on init_threads having run before the fork.
 */
#include "thread_ctx.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#include "cap_table.h"

namespace l4host {
namespace {

// Registry of the task's thread contexts by pthread handle.
struct Thread_registry {
  std::mutex mu;
  std::map<pthread_t, std::shared_ptr<Thread_ctx>> by_thread;
};

Thread_registry &registry() {
  // Allocated once and never deleted, so a thread slot destroyed during process exit still finds a
  // live map.
  static Thread_registry *r = new Thread_registry();
  return *r;
}

// The fast path to the calling thread's context. Trivially destructible, so
// it can be read even while the thread's other thread-locals are torn down.
thread_local Thread_ctx *tls_ctx = nullptr;
thread_local bool tls_slot_gone = false;

// Drops the registry entry when a thread ends. A thread that makes IPC calls
// after this ran (exit handlers) gets a fresh context through the registry.
struct Thread_slot {
  std::shared_ptr<Thread_ctx> ctx;
  ~Thread_slot() {
    tls_ctx = nullptr;
    tls_slot_gone = true;
    if (!ctx) return;
    Thread_registry &r = registry();
    std::lock_guard<std::mutex> g(r.mu);
    auto it = r.by_thread.find(pthread_self());
    // Pthread handles can be reused, so the entry goes only if it still holds this slot's context.
    // The ctx member outlives the lock guard, which keeps the context from being destroyed under
    // the registry lock.
    if (it != r.by_thread.end() && it->second == ctx) r.by_thread.erase(it);
  }
};
thread_local Thread_slot tls_slot;

void before_fork() {
  // Registry first, then capability table. Code that needs both must lock in this order, or a fork
  // could deadlock with it.
  registry().mu.lock();
  Cap_table::get().mutex().lock();
}
void after_fork_parent() {
  Cap_table::get().mutex().unlock();
  registry().mu.unlock();
}
void after_fork_child();

}  // namespace

Thread_ctx::Thread_ctx() {
  id_ = (uint64_t(uint32_t(getpid())) << 32);
  epfd_.reset(epoll_create1(EPOLL_CLOEXEC));
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) == 0) {
    rx_.reset(sv[0]);
    self_.client = share_fd(sv[1]);
  }
  self_.rendezvous = true;
  epoll_event ev{};
  ev.events = EPOLLIN;
  // Key 0 marks the thread's own queue; next_key_ starts at 1, so no gate gets it.
  ev.data.u64 = 0;
  if (epfd_.valid() && rx_.valid()) epoll_ctl(epfd_.get(), EPOLL_CTL_ADD, rx_.get(), &ev);
  static std::atomic<uint32_t> counter{1};
  // The pid fills the high half: in process 100 the third context gets 0x6400000003. A forked
  // child goes on counting under its own pid, so its ids differ from the parent's.
  id_ |= counter.fetch_add(1);
  self_.id = id_;
}

// Sends no EPOLL_CTL_DEL: contexts copied by fork share their epoll instances with the parent,
// whose wait sets would lose the entries.
Thread_ctx::~Thread_ctx() = default;

Thread_ctx &Thread_ctx::current() {
  if (tls_ctx) return *tls_ctx;
  return *current_shared();
}

std::shared_ptr<Thread_ctx> Thread_ctx::current_shared() {
  std::shared_ptr<Thread_ctx> ctx = of(pthread_self());
  if (!tls_slot_gone) {
    if (!tls_slot.ctx) tls_slot.ctx = ctx;
    tls_ctx = ctx.get();
  }
  return ctx;
}

std::shared_ptr<Thread_ctx> Thread_ctx::of(pthread_t t) {
  Thread_registry &r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  auto it = r.by_thread.find(t);
  if (it != r.by_thread.end()) return it->second;
  auto ctx = std::make_shared<Thread_ctx>();
  r.by_thread[t] = ctx;
  return ctx;
}

bool Thread_ctx::bind(Shared_fd const &server, l4_umword_t label) {
  if (!server || !server->valid() || !epfd_.valid()) return false;
  struct stat st {};
  if (fstat(server->get(), &st) != 0) return false;
  std::lock_guard<std::mutex> g(mu_);
  // Device and inode identify the socket, so a duplicate descriptor with another number still
  // matches.
  for (auto &kv : bindings_) {
    if (kv.second.dev == st.st_dev && kv.second.ino == st.st_ino) {
      kv.second.label = label;
      return true;
    }
  }
  // Keys are not reused, so an event left over from a removed gate finds no binding rather than a
  // newer gate's.
  uint64_t key = next_key_++;
  // A descriptor of its own, so the wait set does not depend on the slot.
  int dup_fd = fcntl(server->get(), F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return false;
  Shared_fd mine = share_fd(dup_fd);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = key;
  if (epoll_ctl(epfd_.get(), EPOLL_CTL_ADD, dup_fd, &ev) != 0) return false;
  bindings_[key] = Binding{mine, label, st.st_dev, st.st_ino};
  return true;
}

void Thread_ctx::unbind(Shared_fd const &server) {
  if (!server || !server->valid()) return;
  struct stat st {};
  if (fstat(server->get(), &st) != 0) return;
  std::lock_guard<std::mutex> g(mu_);
  for (auto it = bindings_.begin(); it != bindings_.end(); ++it) {
    if (it->second.dev == st.st_dev && it->second.ino == st.st_ino) {
      // Closing the duplicate does not end the epoll registration while other descriptors refer to
      // the same socket, so it is deleted explicitly, while the descriptor is still held.
      epoll_ctl(epfd_.get(), EPOLL_CTL_DEL, it->second.fd->get(), nullptr);
      bindings_.erase(it);
      return;
    }
  }
}

bool Thread_ctx::binding(uint64_t key, Shared_fd *fd, l4_umword_t *label) {
  if (key == 0) {
    *fd = nullptr;
    *label = 0;
    return rx_.valid();
  }
  std::lock_guard<std::mutex> g(mu_);
  auto it = bindings_.find(key);
  if (it == bindings_.end()) return false;
  *fd = it->second.fd;
  *label = it->second.label;
  return true;
}

void Thread_ctx::drop_binding(uint64_t key) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = bindings_.find(key);
  if (it == bindings_.end()) return;
  epoll_ctl(epfd_.get(), EPOLL_CTL_DEL, it->second.fd->get(), nullptr);
  bindings_.erase(it);
}

void unbind_everywhere(Shared_fd const &server) {
  std::vector<std::shared_ptr<Thread_ctx>> all;
  {
    Thread_registry &r = registry();
    std::lock_guard<std::mutex> g(r.mu);
    // The copied pointers keep the contexts alive if their threads end, and let unbind take each
    // mu_ without the registry lock.
    for (auto &kv : r.by_thread) all.push_back(kv.second);
  }
  for (auto &c : all) c->unbind(server);
}

namespace {

void after_fork_child() {
  Cap_table::get().mutex().unlock();
  Thread_registry &r = registry();
  // The child is a copy of this one thread: the other contexts, their wait
  // sets and the reply rights of their callers belong to the parent.
  std::map<pthread_t, std::shared_ptr<Thread_ctx>> old;
  old.swap(r.by_thread);
  auto fresh = std::make_shared<Thread_ctx>();
  std::shared_ptr<Thread_ctx> prev = tls_slot.ctx;
  if (prev) fresh->utcb = prev->utcb;
  r.by_thread[pthread_self()] = fresh;
  r.mu.unlock();
  tls_slot.ctx = fresh;
  tls_ctx = fresh.get();
  // The thread keeps its capability, now naming the child's own context.
  if (prev && l4_is_valid_cap(prev->cap)) {
    fresh->cap = prev->cap;
    Cap_table::get().install(prev->cap, make_thread_object(fresh), L4_CAP_FPAGE_RWSD);
  }
  // The copied contexts are released last, outside the registry lock, once the slot and tls_ctx
  // point at the fresh one.
  prev.reset();
  old.clear();
}

}  // namespace

std::shared_ptr<Thread_ctx> find_local_thread(uint64_t id) {
  Thread_registry &r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  for (auto &kv : r.by_thread)
    if (kv.second->id() == id) return kv.second;
  return nullptr;
}

bool local_pthread(uint64_t id, pthread_t *out) {
  Thread_registry &r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  for (auto &kv : r.by_thread) {
    if (kv.second->id() == id) {
      *out = kv.first;
      return true;
    }
  }
  return false;
}

void init_threads() {
  static bool done = false;
  // Registering the handlers twice would make before_fork lock a mutex it already holds.
  if (done) return;
  done = true;
  pthread_atfork(before_fork, after_fork_parent, after_fork_child);
  Thread_ctx::current();
}

}  // namespace l4host
