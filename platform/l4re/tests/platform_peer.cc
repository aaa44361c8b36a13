// Tasks for the memory and interrupt tests:
//   owner   allocates a dataspace, fills it and serves "ds_share" (hands the
//           dataspace out, op 1; checks what the user wrote, op 2) and
//           "ds_served" (the same memory through the dataspace protocol)
//   user    takes the dataspace and the served one, reads the owner's
//           bytes, writes its own and has the owner check them
//   irq     binds an interrupt at "icu" line 7 to a handler thread and
//           raises the line
//   segv    faults with a SIGSEGV handler of its own, which checks the
//           exception text and ends the task
// Ends with 0, or the number of the failed check.
#include <l4/host/sched_record.h>
#include <l4/irq/irq.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env>
#include <l4/re/util/object_registry>
#include <l4/sys/icu.h>
#include <l4/sys/irq.h>
#include <l4/sys/excepbuf.h>
#include <l4/sys/factory.h>
#include <l4/sys/task.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr unsigned long kSize = 0x4000;
constexpr l4_uint8_t kOwnerByte = 0x3C;
constexpr l4_uint8_t kUserByte = 0xC3;

l4_uint8_t pattern(unsigned long off, l4_uint8_t seed) { return l4_uint8_t(seed ^ (off >> 8) ^ off); }

bool holds(l4_uint8_t const *p, unsigned long len, l4_uint8_t seed) {
  for (unsigned long i = 0; i < len; i += 0x80)
    if (p[i] != pattern(i, seed)) return false;
  return true;
}

void fill(l4_uint8_t *p, unsigned long len, l4_uint8_t seed) {
  for (unsigned long i = 0; i < len; i += 0x80) p[i] = pattern(i, seed);
}

struct Owner {
  l4_cap_idx_t ds = L4_INVALID_CAP;
  l4_uint8_t *mem = nullptr;
};
Owner owner_state;

class Share : public L4::Server_object {
 public:
  int dispatch(l4_umword_t, L4::Ipc::Iostream &ios) override {
    l4_uint32_t op = 0;
    ios >> op;
    if (op == 1) {
      ios << L4::Ipc::Snd_fpage(L4::Cap<void>(owner_state.ds), L4_CAP_FPAGE_RWS);
      return 0;
    }
    if (op == 2) {
      l4_uint32_t off = 0;
      ios >> off;
      if (off >= kSize) return -L4_ERANGE;
      return holds(owner_state.mem + off, 0x1000, kUserByte) ? 0 : -L4_EIO;
    }
    return -L4_ENOSYS;
  }
};

// The owner's memory through the dataspace protocol, one page a request.
class Served : public L4::Server_object {
 public:
  int dispatch(l4_umword_t, L4::Ipc::Iostream &ios) override {
    if (ios.tag().label() != L4RE_PROTO_DATASPACE) return -L4_EBADPROTO;
    l4_uint32_t op = 0, offset = 0, spot = 0, flags = 0;
    ios >> op >> offset >> spot >> flags;
    if (op == L4RE_DS_OP_STATS) {
      ios << l4_uint32_t(kSize) << l4_uint32_t(1);
      return 0;
    }
    if (op != L4RE_DS_OP_MAP) return -L4_ENOSYS;
    if (offset >= kSize) return -L4_ERANGE;
    // The last page is handed out from memory no dataspace holds, which
    // cannot reach another task.
    static l4_uint8_t unshared[0x2000];
    l4_addr_t page = (offset & ~0xFFFUL) >= kSize - 0x1000
                         ? (reinterpret_cast<l4_addr_t>(unshared) + 0xFFF) & ~0xFFFUL
                         : reinterpret_cast<l4_addr_t>(owner_state.mem) + (offset & ~0xFFFUL);
    l4_fpage_t fp;
    fp.raw = page | (12UL << 6) | 0x10 | ((flags & L4RE_DS_MAP_WRITABLE) ? 6 : 4);
    ios << L4::Ipc::Snd_fpage(fp, spot & ~0xFFFUL);
    return 0;
  }
};

int owner() {
  owner_state.ds = l4re_util_cap_alloc();
  if (L4Re::Env::env()->mem_alloc()->alloc(kSize, L4::Cap<L4Re::Dataspace>(owner_state.ds)) != 0) return 1;
  if (L4::Cap<L4Re::Dataspace>(owner_state.ds)->size() != long(kSize)) return 2;
  void *p = nullptr;
  if (L4Re::Env::env()->rm()->attach(&p, 0, L4Re::Rm::Search_addr, L4::Cap<L4Re::Dataspace>(owner_state.ds)) != 0)
    return 3;
  owner_state.mem = static_cast<l4_uint8_t *>(p);
  fill(owner_state.mem, kSize, kOwnerByte);
  static Share share;
  static Served served;
  L4Re::Util::Registry_server<> srv;
  if (!srv.registry()->register_obj(&share, "ds_share").is_valid()) return 4;
  if (!srv.registry()->register_obj(&served, "ds_served").is_valid()) return 5;
  srv.loop();
}

int ask_owner(l4_uint32_t off) {
  L4::Ipc::Iostream ios(l4_utcb());
  ios << l4_uint32_t(2) << off;
  return int(l4_error(ios.call(L4Re::Env::env()->get_cap<void>("ds_share").cap())));
}

int user() {
  L4Re::Env const *env = L4Re::Env::env();
  // The dataspace itself, into a receive window.
  L4::Cap<L4Re::Dataspace> ds(l4re_util_cap_alloc());
  L4::Ipc::Iostream ios(l4_utcb());
  ios << l4_uint32_t(1) << L4::Ipc::Small_buf(ds);
  l4_msgtag_t t = ios.call(env->get_cap<void>("ds_share").cap());
  if (l4_error(t) != 0 || t.items() != 1) return 10;
  if (ds->size() != long(kSize)) return 11;
  l4_uint8_t *m = nullptr;
  if (env->rm()->attach(&m, 0, L4Re::Rm::Search_addr, ds) != 0) return 12;
  if (!holds(m, kSize, kOwnerByte)) return 13;
  fill(m, 0x1000, kUserByte);
  if (ask_owner(0) != 0) return 14;
  L4::Cap<L4Re::Dataspace> got;
  if (env->rm()->detach(reinterpret_cast<l4_addr_t>(m), 1, &got, env->task()) != L4Re::Rm::Detached_ds ||
      got != ds)
    return 15;

  // The same memory served page by page: pages 1-2 from offset 0x1000.
  L4::Cap<L4Re::Dataspace> served = env->get_cap<L4Re::Dataspace>("ds_served");
  if (served->size() != long(kSize)) return 20;
  l4_uint8_t *s = nullptr;
  if (env->rm()->attach(&s, 0x2000, L4Re::Rm::Search_addr, served, 0x1000) != 0) return 21;
  for (unsigned long off = 0; off < 0x2000; off += 0x80)
    if (s[off] != pattern(off + 0x1000, kOwnerByte)) return 22;
  for (unsigned long off = 0x1000; off < 0x2000; off += 0x80) s[off] = pattern(off - 0x1000, kUserByte);
  if (ask_owner(0x2000) != 0) return 23;
  // Beyond the served size nothing is attached.
  l4_uint8_t *beyond = nullptr;
  if (env->rm()->attach(&beyond, 0x1000, L4Re::Rm::Search_addr, served, kSize) == 0) return 24;
  // A page the owner cannot hand over fails the attach.
  if (env->rm()->attach(&beyond, 0x2000, L4Re::Rm::Search_addr, served, 0x2000) != -L4_EFAULT) return 25;
  return 0;
}

struct Irq_count {
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
  int runs = 0;
  bool hold_first = true;  // the first run waits until released
  bool released = false;
};
Irq_count irqs;

void on_irq(void *data) {
  auto *c = static_cast<Irq_count *>(data);
  pthread_mutex_lock(&c->mu);
  ++c->runs;
  pthread_cond_broadcast(&c->cv);
  while (c->runs == 1 && c->hold_first && !c->released) pthread_cond_wait(&c->cv, &c->mu);
  pthread_mutex_unlock(&c->mu);
}

void wait_runs(int n) {
  pthread_mutex_lock(&irqs.mu);
  while (irqs.runs < n) pthread_cond_wait(&irqs.cv, &irqs.mu);
  pthread_mutex_unlock(&irqs.mu);
}

int irq() {
  l4_cap_idx_t icu = l4re_env_get_cap("icu");
  if (l4_is_invalid_cap(icu)) return 30;
  l4_cap_idx_t irq = l4re_util_cap_alloc();
  if (l4_error(l4_factory_create_irq(L4RE_FACTORY_CAP, irq)) != 0) return 31;
  if (l4_error(l4_icu_bind(icu, 7, irq)) != 0) return 32;
  if (l4_error(l4_icu_bind(icu, 7, irq)) != -L4_EBUSY) return 33;
  l4irq_t *h = l4irq_request_cap(irq, on_irq, &irqs, 0xFF, 0);
  if (!h) return 34;
  l4_sched_param_t sp{};
  if (l4host_sched_param_of(l4irq_thread_cap(h), &sp) != 0 || sp.prio != 0xFF) return 35;

  if (l4_error(l4_icu_raise(icu, 7)) != 0) return 36;
  wait_runs(1);  // the handler now holds on to its first run
  // Two more raises while it runs: the first queues one message, the
  // second coalesces into it.
  if (l4_error(l4_icu_raise(icu, 7)) != 0 || l4_error(l4_icu_raise(icu, 7)) != 0) return 37;
  pthread_mutex_lock(&irqs.mu);
  irqs.released = true;
  pthread_cond_broadcast(&irqs.cv);
  pthread_mutex_unlock(&irqs.mu);
  wait_runs(2);
  if (l4_error(l4_icu_raise(icu, 7)) != 0) return 38;
  wait_runs(3);
  if (l4_error(l4_icu_raise(icu, 8)) != -L4_ENOENT) return 39;

  if (l4irq_release(h) != 0) return 40;
  if (l4_error(l4_icu_unbind(icu, 7, irq)) != 0) return 41;
  if (l4_error(l4_icu_raise(icu, 7)) != -L4_ENOENT) return 42;
  pthread_mutex_lock(&irqs.mu);
  int runs = irqs.runs;
  pthread_mutex_unlock(&irqs.mu);
  if (runs != 3) return 43;

  // State reports: requested, freed, and a state the service refuses.
  l4_cap_idx_t st = l4re_env_get_cap("irq_state");
  struct {
    l4_uint32_t state;
    l4_int32_t answer;
  } const reports[] = {{1, 0}, {2, 0}, {4, -L4_EINVAL}};
  for (auto const &r : reports) {
    l4_umword_t *mr = l4_utcb_mr()->mr;
    // {9, 0, state, irq 7, value 0x1234}, three words little-endian.
    mr[0] = 9 | r.state << 16 | 7u << 24;
    mr[1] = 0 | 0x34u << 24;
    mr[2] = 0x12;
    l4_msgtag_t t = l4_ipc_call(st, l4_utcb(), l4_msgtag(0, 3, 0, 0), L4_IPC_NEVER);
    l4_uint32_t got = l4_uint32_t(mr[0] >> 16) | l4_uint32_t(mr[1] & 0xFFFF) << 16;
    if (l4_error(t) != 0 || t.words() != 3 || l4_int32_t(got) != r.answer) return 46;
  }

  // The scheduler keeps what a run request asked.
  l4_sched_param_t want = l4_sched_param(0x20, 10000);
  if (l4_error(l4_scheduler_run_thread_u(L4RE_SCHEDULER_CAP, L4RE_MAIN_THREAD_CAP, &want, l4_utcb())) != 0)
    return 44;
  if (l4host_sched_param_of(L4RE_MAIN_THREAD_CAP, &sp) != 0 || sp.prio != 0x20 || sp.quantum != 10000 ||
      sp.affinity.map != 1 || sp.affinity.gran_offset != 0xFF000000UL)
    return 45;
  return 0;
}

void on_segv(int sig, siginfo_t *info, void *) {
  // The back end has written the fault before this handler runs.
  int code = 0;
  if (sig != SIGSEGV || !info) code = 51;
  else if (!std::strstr(excepbuf, "SIGSEGV")) code = 52;
  else if (!std::strstr(excepbuf, "addr 0x10 ")) code = 53;
  _exit(code);
}

int segv() {
  struct sigaction a {};
  a.sa_sigaction = on_segv;
  a.sa_flags = SA_SIGINFO | 0x50000000;  // the flags a TA's main passes
  sigemptyset(&a.sa_mask);
  if (sigaction(SIGSEGV, &a, nullptr) != 0) return 50;
  struct sigaction now {};
  if (sigaction(SIGSEGV, nullptr, &now) != 0 || now.sa_sigaction != on_segv) return 54;
  if (excepbuf[0] != '\0') return 55;
  // An address the compiler cannot see through.
  l4_addr_t volatile bad = 0x10;
  *reinterpret_cast<int volatile *>(bad) = 1;
  return 56;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && !std::strcmp(argv[1], "owner")) return owner();
  if (argc >= 2 && !std::strcmp(argv[1], "user")) return user();
  if (argc >= 2 && !std::strcmp(argv[1], "irq")) return irq();
  if (argc >= 2 && !std::strcmp(argv[1], "segv")) return segv();
  return 64;
}
