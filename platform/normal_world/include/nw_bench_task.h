// For benchmarks that run as a task of a TEE world they start themselves:
// started plainly, the program builds the world with itself as one of its
// tasks ("<program> client ..."); as that task it runs the benchmarks.
#pragma once

#include <benchmark/benchmark.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <unistd.h>

#include <cstring>

#include "nw_control_protocol.h"

namespace nw_test {

// In the task: waits until the driver simulator says the TEE is up.
inline bool wait_until_world_ready() {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = NW_CTL_WAIT_READY;
  l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("nw_control"), u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  return !l4_msgtag_has_error(t) && l4_msgtag_label(t) == 0;
}

// Runs the benchmarks with the arguments after the first `skip` ones (the
// program's name stays first).
inline int run_benchmarks(int argc, char **argv, int skip) {
  int bargc = argc - skip;
  char **bargv = argv + skip;
  bargv[0] = argv[0];
  benchmark::Initialize(&bargc, bargv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// main: as "client" with at least `client_argc` arguments the task's part,
// else the world's, given the program's own path.
inline int bench_task_main(int argc, char **argv, int client_argc, int (*client)(int, char **),
                           int (*world)(char const *self, int, char **)) {
  if (argc >= client_argc && !std::strcmp(argv[1], "client")) return client(argc, argv);
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  return world(self, argc, argv);
}

}  // namespace nw_test
