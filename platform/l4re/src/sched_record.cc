/*
 * Keeps the last run request of each thread in one mutex-guarded table, and answers which CPUs
 * this process may use. A request is stored under a thread id and found again from a capability
 * through its endpoint's id.
 */
#include "sched_record.h"

#include <l4/host/sched_record.h>
#include <sched.h>

#include <map>
#include <mutex>

#include "cap_table.h"
#include "kobject.h"

namespace l4host {
namespace {

struct Records {
  std::mutex mu;
  std::map<l4_uint64_t, l4_sched_param_t> by_thread;
};

Records &records() {
  static Records *r = new Records();
  return *r;
}

}  // namespace

void record_run_thread(l4_uint64_t thread_id, l4_umword_t const *mr, unsigned words) {
  // Zeroed first, so words the request left out read as zero: with words 3 only the affinity is
  // set. A new request replaces the whole record.
  l4_sched_param_t p{};
  if (words > 1) p.affinity.gran_offset = mr[1];
  if (words > 2) p.affinity.map = mr[2];
  if (words > 3) p.prio = unsigned(mr[3]);
  if (words > 4) p.quantum = unsigned(mr[4]);
  Records &r = records();
  std::lock_guard<std::mutex> g(r.mu);
  r.by_thread[thread_id] = p;
}

l4_msgtag_t scheduler_info(l4_utcb_t *u) {
  cpu_set_t set;
  CPU_ZERO(&set);
  unsigned count = 0;
  l4_umword_t map = 0;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    for (unsigned i = 0; i < 32; ++i) {
      if (CPU_ISSET(i, &set)) {
        map |= 1UL << i;
        // Highest usable CPU plus one: CPUs 0 and 3 give map 0x9 and count 4.
        count = i + 1;
      }
    }
  }
  if (count == 0) {
    map = 1;
    count = 1;
  }
  u->mrs.mr[0] = map;
  u->mrs.mr[1] = count;
  return reply_tag(0, 2);
}

}  // namespace l4host

extern "C" int l4host_sched_param_of(l4_cap_idx_t thread, l4_sched_param_t *out) {
  using namespace l4host;
  Cap_entry e = Cap_table::get().lookup(thread);
  if (!e.obj || e.obj->kind() != Kind::Thread || !out) return -1;
  Records &r = records();
  std::lock_guard<std::mutex> g(r.mu);
  auto it = r.by_thread.find(e.obj->endpoint()->id);
  if (it == r.by_thread.end()) return -1;
  *out = it->second;
  return 0;
}
