// A task for the task-start tests; the first argument after the program
// name picks what it does, and its exit value says how it went:
//   argv0 NAME       0 when argv[0] is NAME
//   objects          uses the factory, scheduler, log and memory allocator
//                    of its slots, its last line without a newline;
//                    0xC0DE, or 0x100 + the failed check
//   names NAME       the slots of the entries named NAME in its own table,
//                    (first << 8) | second, after calling both
//   policy           the policy word of its kernel info page
//   kipclock         0 when its KIP clock lies between two monotonic reads
//   aux              0xA0 without an auxiliary block; else its KIP slot
//                    index, or 0xBAD when the binary name is not argv[0]
//   layout           0 when its start-up stack was placed and its
//                    auxiliary block came from there (ldr_flags 0x5A)
//   exec PROG ARG..  replaces itself with PROG, keeping its capabilities
//   raw N            leaves with _exit(N): no exit value is sent
//   hang             waits forever
//   starter PEER FIFO  starts PEER hang as a task that ends with it, writes
//                    the task's pid (text) into FIFO and waits forever
#include <l4/host/sched_record.h>
#include <l4/host/task_process.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/re/l4aux.h>
#include <l4/sys/factory.h>
#include <l4/sys/ipc.h>
#include <l4/sys/kip.h>
#include <l4/sys/scheduler.h>
#include <l4/sys/vcon.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

l4_uint64_t monotonic_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return l4_uint64_t(ts.tv_sec) * 1000000u + l4_uint64_t(ts.tv_nsec) / 1000u;
}

int objects() {
  l4_cap_idx_t g = l4re_util_cap_alloc();
  if (l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, g, L4_INVALID_CAP, 0)) != 0) return 0x101;
  l4_sched_param_t p = l4_sched_param(2, 0);
  if (l4_error(l4_scheduler_run_thread_u(L4RE_SCHEDULER_CAP, L4RE_MAIN_THREAD_CAP, &p, l4_utcb())) != 0)
    return 0x102;
  unsigned limit = 0, base = 0;
  if (l4host_sched_limits(L4RE_SCHEDULER_CAP, &limit, &base) != 0 || limit != 0xA0 || base != 0x90) return 0x103;
  char const text[] = "through the log\n";
  if (l4_vcon_write(L4RE_LOG_CAP, text, sizeof(text) - 1) != 0) return 0x104;
  printf("printed\n");
  fflush(stdout);
  // The memory allocator answers the factory protocol here too.
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = 2;
  u->mrs.mr[1] = l4_umword_t(l4_mword_t(L4_PROTO_FACTORY));
  if (l4_ipc_call(L4RE_MEM_ALLOC_CAP, u, l4_msgtag(L4_PROTO_META, 2, 0, 0), L4_IPC_NEVER).label() != 1)
    return 0x105;
  // A last line without its newline, written as the task ends.
  printf("last words");
  fflush(stdout);
  return 0xC0DE;
}

int names(char const *name) {
  unsigned long slots[2] = {0, 0};
  int found = 0;
  for (l4re_env_cap_entry_t const *e = l4re_env()->caps; e->flags != ~0UL; ++e) {
    if (std::strncmp(e->name, name, L4RE_ENV_CAP_NAME_LEN) != 0) continue;
    if (found == 2) return 0x103;
    // Each slot holds a gate nobody serves: a send finds it there.
    l4_msgtag_t t = l4_ipc_send(e->cap, l4_utcb(), l4_msgtag(0, 0, 0, 0), L4_IPC_SEND_TIMEOUT_0);
    if (l4_ipc_error(t, l4_utcb()) == L4_IPC_ENOT_EXISTENT) return 0x104;
    slots[found++] = l4_cap_slot(e->cap);
  }
  if (found != 2) return 0x100 + found;
  if (l4re_env_get_cap(name) != slots[0] << L4_CAP_SHIFT) return 0x105;
  return int((slots[0] << 8) | slots[1]);
}

int kipclock() {
  l4_uint64_t before = monotonic_us();
  l4_kernel_info_t *k = l4re_kip();
  l4_uint64_t raw;
  std::memcpy(&raw, reinterpret_cast<char const *>(k) + L4_KIP_CLOCK_OFFSET, sizeof(raw));
  l4_uint64_t after = monotonic_us();
  return before <= raw && raw <= after ? 0 : 1;
}

int aux(char const *argv0) {
  l4re_aux_t const *a = l4re_aux();
  if (!a) return 0xA0;
  if (!a->binary || std::strcmp(a->binary, argv0) != 0) return 0xBAD;
  return int(a->kip_ds);
}

int layout(char const *argv0) {
  L4Re::Host::Start_layout const &l = L4Re::Host::start_layout();
  if (!l.stack_pointer) return 1;
  bool stack_placed = false;
  for (size_t i = 0; i < l.regions.size(); ++i)
    if (l.placed[i] && l.regions[i].start == l.stack_top - l.stack_size) stack_placed = true;
  if (!stack_placed) return 2;
  l4re_aux_t const *a = l4re_aux();
  if (!a) return 3;
  if (a->ldr_flags != 0x5A || a->kip_ds != L4RE_KIP_CAP) return 4;
  if (!a->binary || std::strcmp(a->binary, argv0) != 0) return 5;
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "argv0" && argc > 2) return std::strcmp(argv[0], argv[2]) == 0 ? 0 : 1;
  if (mode == "objects") return objects();
  if (mode == "names" && argc > 2) return names(argv[2]);
  if (mode == "policy") return int(l4re_kip()->policy);
  if (mode == "kipclock") return kipclock();
  if (mode == "aux") return aux(argv[0]);
  if (mode == "layout") return layout(argv[0]);
  if (mode == "exec" && argc > 3) {
    std::vector<std::string> args(argv + 3, argv + argc);
    return 0xE00 - L4Re::Host::exec_keeping_caps(argv[2], args);
  }
  if (mode == "raw" && argc > 2) _exit(int(std::strtoul(argv[2], nullptr, 0)));
  if (mode == "hang") l4_ipc_sleep(L4_IPC_NEVER);
  if (mode == "starter" && argc > 3) {
    static L4Re::Host::Task_process task;
    task.end_with_starter(true);
    if (task.start(argv[2], {"hung", "hang"}) != 0) return 65;
    FILE *f = fopen(argv[3], "w");
    if (!f) return 66;
    fprintf(f, "%d\n", int(task.pid()));
    fclose(f);
    l4_ipc_sleep(L4_IPC_NEVER);
  }
  return 64;
}
