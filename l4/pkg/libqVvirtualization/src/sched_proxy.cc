// The scheduler proxy: the scheduler protocol with the priority window and
// the allowed CPUs, and one interrupt line for CPU changes.
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/icu.h>
#include <l4/sys/irq.h>
#include <l4/sys/task.h>
#include <sched_proxy.h>

#include <algorithm>

#include "tvm_log.h"

namespace {
// Guards the list head and the links between proxies. The values inside a proxy are under its own
// lock_.
std::mutex proxies_lock;
Sched_proxy *proxies = nullptr;
constexpr unsigned kSchedIdleTimeOp = 3;
}  // namespace

std::mutex &Sched_proxy::list_lock() { return proxies_lock; }
Sched_proxy *Sched_proxy::first() { return proxies; }

// The CPUs are read before the proxy enters the list, so a walk under list_lock finds it with its
// CPU values filled in. The query overwrites the message registers of the calling thread.
Sched_proxy::Sched_proxy() {
  rescan_cpus();
  std::lock_guard<std::mutex> g(proxies_lock);
  next_ = proxies;
  if (proxies) proxies->prev_ = this;
  proxies = this;
}

Sched_proxy::~Sched_proxy() {
  {
    std::lock_guard<std::mutex> g(proxies_lock);
    if (prev_)
      prev_->next_ = next_;
    else
      proxies = next_;
    if (next_) next_->prev_ = prev_;
  }
  if (l4_is_valid_cap(irq_)) {
    // Withdraws the interrupt from this task and from those that got it from here. This comes
    // before the slot is freed, so that the slot's next user does not find the old capability in
    // it.
    l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(irq_, 0, L4_CAP_FPAGE_RWS), L4_FP_ALL_SPACES);
    l4re_util_cap_free(irq_);
  }
}

void Sched_proxy::rescan_cpus() {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = L4_SCHEDULER_INFO_OP;
  u->mrs.mr[1] = 0;
  u->mrs.mr[2] = 0;
  l4_msgtag_t t = l4_ipc_call(L4RE_SCHEDULER_CAP, u, l4_msgtag(L4_PROTO_SCHEDULER, 3, 0, 0), L4_IPC_NEVER);
  // On an error the previous CPU values stay in force.
  if (l4_error(t) < 0) return;
  l4_uint32_t map = l4_uint32_t(u->mrs.mr[0]);
  unsigned count = unsigned(u->mrs.mr[1]);
  std::lock_guard<std::mutex> g(lock_);
  real_cpus_ = Sched_cpu_set{0, map, 0};
  // The map has 32 bits, so a larger count is cut. info relies on this bound when it shifts by the
  // CPU number.
  max_cpus_ = std::min(count, 32U);
  cpus_ = sched_cpu_intersect(real_cpus_, cpu_mask_);
}

void Sched_proxy::restrict_cpus(l4_umword_t cpus) {
  std::lock_guard<std::mutex> g(lock_);
  cpu_mask_ = Sched_cpu_set{0, l4_uint32_t(cpus), 0};
  // Starts from the real CPUs and not from the current result, so a later, wider mask gives CPUs
  // back: with real CPUs 0xF, mask 0x1 leaves 0x1, and a following 0x3 gives 0x3.
  cpus_ = sched_cpu_intersect(real_cpus_, cpu_mask_);
}

void Sched_proxy::set_window(unsigned char limit, unsigned char offset) {
  std::lock_guard<std::mutex> g(lock_);
  prio_limit_ = limit;
  prio_offset_ = offset;
}

int Sched_proxy::info(l4_umword_t *cpu_max, l4_sched_cpu_set_t *req) {
  std::lock_guard<std::mutex> g(lock_);
  *cpu_max = max_cpus_;
  // The top byte holds the granularity and the low 24 bits the first CPU, which is rounded down to
  // a multiple of 2^gran: offset 5 with granularity 1 becomes 4.
  unsigned gran = (req->gran_offset >> 24) % 32;
  l4_umword_t offs = (req->gran_offset & 0xFFFFFF) & ~((l4_umword_t(1) << gran) - 1);
  if (offs >= max_cpus_) return -L4_ERANGE;
  l4_uint32_t map = 0;
  unsigned b = 0;
  // Each answer bit stands for 2^gran CPUs and is set when at least one of them is allowed. With
  // four CPUs, allowed map 0x4 and granularity 1, CPU 2 falls into the second pair and the answer
  // is 0x2.
  for (l4_umword_t i = offs; i < max_cpus_ && b < 32; ++i) {
    if (cpus_.map & (l4_uint32_t(1) << i)) map |= l4_uint32_t(1) << b;
    if (((i + 1) & ((l4_umword_t(1) << gran) - 1)) == 0) ++b;
  }
  req->map = map;
  return 0;
}

int Sched_proxy::run_thread(L4::Cap<L4::Thread> thread, l4_sched_param_t const &sp) {
  l4_sched_param_t fwd = sp;
  {
    std::lock_guard<std::mutex> g(lock_);
    TVM_LOG(2, "the pro = %x  offset = %x limit = %x\n", sp.prio, prio_offset_, prio_limit_);
    // The offset is added first and the limit applied to the sum: priority 5 with offset 10 and
    // limit 12 runs at 12.
    fwd.prio = std::min(sp.prio + prio_offset_, prio_limit_);
    // The client's CPU set can only shrink here. If it shares no CPU with the allowed ones, an
    // empty set goes to the real scheduler, whose answer is returned to the client.
    fwd.affinity = sched_cpu_intersect(Sched_cpu_set::from(sp.affinity), cpus_).raw();
  }
  return int(l4_error(l4_scheduler_run_thread_u(L4RE_SCHEDULER_CAP, thread.cap(), &fwd, l4_utcb())));
}

int Sched_proxy::idle_time(l4_sched_cpu_set_t const &) { return -L4_ENOSYS; }

// This host reports a received capability as an object flexpage of the
// receiving slot after the words.
l4_cap_idx_t Sched_proxy::received_thread(l4_umword_t const *item) {
  // The second word of the item is the flexpage. Without its low 12 bits it must equal the current
  // receive slot; anything else counts as no capability received.
  if ((item[1] & L4_FPAGE_OBJ_TYPE) == L4_FPAGE_OBJ_TYPE && (item[1] & ~0xFFFUL) == KD_Glbl::rcv_cap)
    return KD_Glbl::rcv_cap;
  return L4_INVALID_CAP;
}

l4_cap_idx_t Sched_proxy::rcv_cap() { return KD_Glbl::rcv_cap; }

int Sched_proxy::dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  switch (ios.tag().label()) {
    case L4_PROTO_SCHEDULER:
      return sched_request(ios);
    case L4_PROTO_IRQ:
      return icu_request(ios);
    default:
      return -L4_EBADPROTO;
  }
}

int Sched_proxy::sched_request(L4::Ipc::Iostream &ios) {
  l4_uint32_t op = 0;
  ios >> op;
  if (op == L4_SCHEDULER_INFO_OP) {
    l4_sched_cpu_set_t cpus{};
    l4_uint32_t gran_offset = 0, map = 0;
    ios >> gran_offset >> map;
    cpus.gran_offset = gran_offset;
    cpus.map = map;
    l4_umword_t cpu_max = 0;
    int r = info(&cpu_max, &cpus);
    if (r < 0) return r;
    // As the scheduler answers: the map, then the CPU count.
    ios << l4_uint32_t(cpus.map) << l4_uint32_t(cpu_max);
    return 0;
  }
  if (op == L4_SCHEDULER_RUN_THREAD_OP) {
    l4_uint32_t gran_offset = 0, map = 0, prio = 0, quantum = 0;
    ios >> gran_offset >> map >> prio >> quantum;
    l4_msgtag_t tag = ios.tag();
    l4_cap_idx_t thread = L4_INVALID_CAP;
    // The items follow the plain words: after five words the item starts at register 5 and its
    // flexpage is in register 6.
    if (tag.items() > 0) thread = received_thread(&l4_utcb_mr_u(ios.utcb())->mr[tag.words()]);
    if (l4_is_invalid_cap(thread)) return -L4_EINVAL;
    l4_sched_param_t sp{};
    sp.prio = prio;
    sp.quantum = quantum;
    sp.affinity.gran_offset = gran_offset;
    sp.affinity.map = map;
    // The thread capability is only borrowed: it stays in the receive slot, which the next message
    // may fill again, so it has to be used before dispatch returns.
    return run_thread(L4::Cap<L4::Thread>(thread), sp);
  }
  if (op == kSchedIdleTimeOp) {
    l4_sched_cpu_set_t cpus{};
    return idle_time(cpus);
  }
  return -L4_ENOSYS;
}

// The interrupt-controller protocol over the one line 0.
int Sched_proxy::icu_request(L4::Ipc::Iostream &ios) {
  l4_uint32_t op = 0, line = 0;
  ios >> op >> line;
  switch (op) {
    case L4_ICU_OP_BIND: {
      l4_msgtag_t tag = ios.tag();
      if (line != 0 || tag.items() == 0) return -L4_EINVAL;
      l4_cap_idx_t got = received_thread(&l4_utcb_mr_u(ios.utcb())->mr[tag.words()]);
      if (l4_is_invalid_cap(got)) return -L4_EINVAL;
      // The received interrupt keeps the slot; the gateway takes a fresh one.
      l4_cap_idx_t fresh = l4re_util_cap_alloc();
      if (l4_is_invalid_cap(fresh)) return -L4_ENOMEM;
      std::lock_guard<std::mutex> g(lock_);
      // A second bind is refused until an unbind. The unused fresh slot goes back, and the receive
      // window stays where it was.
      if (l4_is_valid_cap(irq_)) {
        l4re_util_cap_free(fresh);
        return -L4_EBUSY;
      }
      irq_ = got;
      // The gateway sets its window again after dispatch, so the next capability goes to the fresh
      // slot and leaves the bound interrupt alone.
      KD_Glbl::rcv_cap = fresh;
      return 0;
    }
    case L4_ICU_OP_UNBIND: {
      if (line != 0) return -L4_EINVAL;
      std::lock_guard<std::mutex> g(lock_);
      // Unbinding with nothing bound also succeeds.
      if (l4_is_valid_cap(irq_)) {
        l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(irq_, 0, L4_CAP_FPAGE_RWS), L4_FP_ALL_SPACES);
        l4re_util_cap_free(irq_);
        irq_ = L4_INVALID_CAP;
      }
      return 0;
    }
    case L4_ICU_OP_INFO:
      ios << l4_uint32_t(0) << l4_uint32_t(1) << l4_uint32_t(0);
      return 0;
    default:
      return -L4_ENOSYS;
  }
}

void Sched_proxy::notify_cpu_change() {
  // Held across the trigger, so that an unbind cannot free the slot between the check and its use.
  std::lock_guard<std::mutex> g(lock_);
  if (l4_is_valid_cap(irq_)) l4_irq_trigger(irq_);
}

// The limit caps the priority after the offset is added. Bit n of cpu_mask allows CPU n, so a mask
// of 0 leaves no CPU.
int set_sched_par(Sched_proxy *proxy, unsigned char limit, unsigned char offset, unsigned int cpu_mask) {
  if (!proxy) return 1;
  proxy->set_window(limit, offset);
  proxy->restrict_cpus(cpu_mask);
  return 0;
}
