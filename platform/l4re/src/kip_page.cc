// The kernel info page of this task: a page of its own (a memfd) that slot
// 11 names as a dataspace, so a starter can hand it to the tasks it starts;
// a task given one in slot 11 shares that page, as every task on the target
// sees the kernel's one page.
#include <l4/re/env.h>
#include <l4/sys/kip.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cap_table.h"
#include "dataspace_object.h"
#include "env_state.h"

namespace l4host {
namespace {

l4_cpu_time_t monotonic_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return l4_cpu_time_t(ts.tv_sec) * 1000000u + l4_cpu_time_t(ts.tv_nsec) / 1000u;
}

// Tasks sharing a page write the clock one after the other: the word only
// moves forward.
void refresh_clock(l4_kernel_info_t *k) {
  l4_cpu_time_t now = monotonic_us();
  l4_cpu_time_t old = __atomic_load_n(&k->clock, __ATOMIC_RELAXED);
  while (old < now &&
         !__atomic_compare_exchange_n(&k->clock, &old, now, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
}

l4_kernel_info_t *map_page(int fd, l4_uint64_t offset) {
  void *p = mmap(nullptr, L4_KIP_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(offset));
  return p == MAP_FAILED ? nullptr : static_cast<l4_kernel_info_t *>(p);
}

l4_uint32_t policy_setting() {
  char const *s = getenv(kKipPolicySetting);
  if (!s || !*s) return 0;
  char *end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(s, &end, 0);
  return errno == 0 && *end == '\0' && v <= 0xFFFFFFFFu ? l4_uint32_t(v) : 0;
}

l4_kernel_info_t *make_page() {
  Cap_table &t = Cap_table::get();
  Cap_entry given = t.lookup(L4RE_KIP_CAP);
  if (given.obj && given.obj->kind() == Kind::Dataspace) {
    auto *ds = static_cast<Ds_object *>(given.obj.get());
    if (ds->size() >= L4_KIP_SIZE)
      if (l4_kernel_info_t *k = map_page(ds->fd()->get(), ds->offset())) return k;
  }
  int fd = memfd_create("l4re_kip", MFD_CLOEXEC);
  Shared_fd f = share_fd(fd);
  l4_kernel_info_t *k = nullptr;
  if (f && ftruncate(fd, L4_KIP_SIZE) == 0) k = map_page(fd, 0);
  if (!k) {
    // No memfd: the task still has a page, only it cannot be handed on.
    static l4_kernel_info_t fallback;
    k = &fallback;
  } else {
    t.install(L4RE_KIP_CAP, std::make_shared<Ds_object>(f, 0, L4_KIP_SIZE), L4_CAP_FPAGE_R);
  }
  k->magic = L4_KERNEL_INFO_MAGIC;
  k->version = 1;
  k->policy = policy_setting();
  return k;
}

l4_kernel_info_t *kip_page() {
  static l4_kernel_info_t *k = make_page();
  return k;
}

// After the starter's capabilities are in (priority 101), so a page given
// in slot 11 is found.
__attribute__((constructor(102))) void init_kip_page() { kip_page(); }

}  // namespace

l4_uint32_t kip_policy() { return __atomic_load_n(&kip_page()->policy, __ATOMIC_RELAXED); }

}  // namespace l4host

extern "C" {

l4_kernel_info_t *l4re_kip(void) {
  l4_kernel_info_t *k = l4host::kip_page();
  l4host::refresh_clock(k);
  return k;
}

l4_cpu_time_t l4_kip_clock(l4_kernel_info_t const *) {
  l4_kernel_info_t *k = l4host::kip_page();
  l4host::refresh_clock(k);
  return __atomic_load_n(&k->clock, __ATOMIC_RELAXED);
}

void l4host_set_kip_policy(l4_uint32_t value) {
  __atomic_store_n(&l4host::kip_page()->policy, value, __ATOMIC_RELAXED);
}

}  // extern "C"
