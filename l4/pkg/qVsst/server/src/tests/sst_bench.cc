// 1 MiB written and read back through lib_sst_client (sst_l2_write and
// sst_l2_read: request 64 to qVsst, libvfs, the real gate, the normal-world
// driver and agent) beside direct file I/O of the same size, in one run.
// The program starts the TEE with qVsst in its first phase and runs the
// benchmarks in a task of it, started as "sst_bench client".
#include <benchmark/benchmark.h>
#include <nw_bench_task.h>
#include <nw_sst_bench_world.h>
#include <fcntl.h>
#include <l4/host/phys_mem.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <nw_control_protocol.h>
#include <nw_gate_world_programs.h>
#include <nw_test_run.h>
#include <sst_client.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kPage = 0x34000000;
constexpr uint64_t kPageSize = 0x100000;
constexpr uint32_t kSize = 1 << 20;
std::string root;  // the normal world's folder (client: from argv)

std::vector<uint8_t> &data() {
  static std::vector<uint8_t> d = [] {
    std::vector<uint8_t> v(kSize);
    for (uint32_t i = 0; i < kSize; ++i) v[i] = uint8_t(i * 7 + i / 251);
    return v;
  }();
  return d;
}

void BM_SstWriteRead1MiB(benchmark::State &state) {
  int fd = sst_l2_fopen("/bench.bin", 0x42, 0600);  // read-write, create
  if (fd < 0) {
    state.SkipWithError("open through qVsst failed");
    return;
  }
  std::vector<uint8_t> back(kSize);
  for (auto _ : state) {
    if (sst_l2_lseek(fd, 0, 0) != 0 || sst_l2_write(fd, data().data(), kSize) != int(kSize) ||
        sst_l2_lseek(fd, 0, 0) != 0 || sst_l2_read(fd, back.data(), kSize) != int(kSize))
      state.SkipWithError("short transfer");
    benchmark::DoNotOptimize(back.data());
  }
  if (back != data()) state.SkipWithError("read back differs");
  sst_l2_close(fd);
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kSize);
}
BENCHMARK(BM_SstWriteRead1MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DirectWriteRead1MiB(benchmark::State &state) { nw_test::direct_write_read(state, root + "/direct.bin", data()); }
BENCHMARK(BM_DirectWriteRead1MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

int run_world(char const *self, int argc, char **argv) {
  char tmpl[] = "/tmp/qvsst_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  root = std::string(tmpl) + "/root";
  return nw_test::run_sst_bench_world(
      tmpl, self, argc, argv, {"sst_bench", QVSST, "sst_client vfs 100 0 0 rw", "sst_client", kPage, kPageSize}, root);
}

// In the task: wait until the TEE is up, then run the benchmarks.
int run_client(int argc, char **argv) {
  root = argv[2];
  if (!nw_test::wait_until_world_ready()) return 1;
  sst_l2_init_lib();
  return nw_test::run_benchmarks(argc, argv, 2);
}

}  // namespace

int main(int argc, char **argv) { return nw_test::bench_task_main(argc, argv, 3, run_client, run_world); }
