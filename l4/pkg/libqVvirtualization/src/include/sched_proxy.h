// A scheduler of its own for each hosted sub-task: the proxy clamps every
// requested priority into a window (priority + offset, at most a limit),
// restricts the CPU affinity to an allowed set and forwards the request to
// this task's scheduler. It also offers one interrupt line (line 0) that it
// triggers when the online CPUs change. All proxies are served by one
// gateway thread; a process-wide hot-plug server rescans them.
#pragma once

#include <l4/cxx/ipc_server>
#include <l4/sys/capability>
#include <l4/sys/scheduler.h>

#include <mutex>

// A CPU set as the proxy holds it: bit i of map stands for the CPUs
// offset + i * 2^gran up to offset + (i + 1) * 2^gran - 1.
struct Sched_cpu_set {
  l4_umword_t offset = 0;
  l4_uint32_t map = 0;
  unsigned char gran = 0;

  static Sched_cpu_set from(l4_sched_cpu_set_t s) {
    return Sched_cpu_set{s.gran_offset & 0xFFFFFF, l4_uint32_t(s.map), (unsigned char)(s.gran_offset >> 24)};
  }
  l4_sched_cpu_set_t raw() const { return l4_sched_cpu_set(offset, gran, map); }
  bool operator==(Sched_cpu_set const &o) const { return offset == o.offset && map == o.map && gran == o.gran; }
};

// a ∩ b, at the finer of the two granularities.
Sched_cpu_set sched_cpu_intersect(Sched_cpu_set a, Sched_cpu_set b);

class Sched_proxy : public L4::Server_object {
 public:
  Sched_proxy();
  ~Sched_proxy() override;
  Sched_proxy(Sched_proxy const &) = delete;
  Sched_proxy &operator=(Sched_proxy const &) = delete;

  int dispatch(l4_umword_t obj, L4::Ipc::Iostream &ios) override;
  // The CPU count and the allowed CPUs in the requested granularity.
  virtual int info(l4_umword_t *cpu_max, l4_sched_cpu_set_t *cpus);
  virtual int run_thread(L4::Cap<L4::Thread> thread, l4_sched_param_t const &sp);
  virtual int idle_time(l4_sched_cpu_set_t const &cpus);
  // The capability received with the request, or the invalid selector.
  virtual l4_cap_idx_t received_thread(l4_umword_t const *item);
  virtual l4_cap_idx_t rcv_cap();

  void rescan_cpus();
  void restrict_cpus(l4_umword_t cpus);
  void set_window(unsigned char limit, unsigned char offset);
  // The interrupt a client bound to line 0, triggered on a CPU change.
  void notify_cpu_change();

  // Every proxy of the task, newest first; hold the lock while walking.
  static std::mutex &list_lock();
  static Sched_proxy *first();
  Sched_proxy *next() const { return next_; }

 private:
  int sched_request(L4::Ipc::Iostream &ios);
  int icu_request(L4::Ipc::Iostream &ios);

  std::mutex lock_;  // the CPU sets: rescanned on the main thread, used on the gateway
  Sched_cpu_set cpus_, real_cpus_, cpu_mask_;
  unsigned max_cpus_ = 0;
  unsigned prio_offset_ = 0, prio_limit_ = 0;
  l4_cap_idx_t irq_ = L4_INVALID_CAP;
  Sched_proxy *prev_ = nullptr, *next_ = nullptr;
};

namespace KD_Glbl {
// The slot into which the gateway thread receives capabilities.
extern l4_cap_idx_t rcv_cap;
}

// Limit first, offset second, then the allowed CPUs as a bitmap. 0; 1 null.
int set_sched_par(Sched_proxy *proxy, unsigned char limit, unsigned char offset, unsigned int cpu_mask);
// Starts the gateway thread on first use and hands out a gate to proxy. 0 or 1.
int get_sched_cap(Sched_proxy *proxy, L4::Cap<L4::Ipc_gate> *cap);
// A gate with label, bound to thread when valid. 0 or 1.
int create_ipc_gate(L4::Cap<L4::Ipc_gate> *cap, L4::Cap<L4::Thread> thread, l4_umword_t label);

// Rescans every proxy when the scheduler signals a CPU change; the one of
// the task is made when the library is loaded.
class Cpu_hotplug_server : public L4::Server_object {
 public:
  Cpu_hotplug_server();
  ~Cpu_hotplug_server() override;
  int dispatch(l4_umword_t obj, L4::Ipc::Iostream &ios) override;
};
