// 1 MiB written and read back through the enciphered file API
// (qv_pf_ts_cp_*: the file cipher, lib_sst_client, qVsst, libvfs, the real
// gate, the normal-world driver and agent), through the plain file API on
// the same road, and by direct file I/O on the host, in one run. The
// program starts the TEE with qVsst in its first phase and runs the
// benchmarks in a client task of it, started as "libqVfs_bench client".
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <l4/host/phys_mem.h>
#include <nw_bench_task.h>
#include <nw_sst_bench_world.h>
#include <nw_gate_world_programs.h>
#include <nw_test_run.h>
#include <qv_pf_ts_wrap_c.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kPage = 0x35000000;
constexpr uint64_t kPageSize = 0x100000;
constexpr int kSize = 1 << 20;
std::string root;  // the normal world's folder (client: from argv)

std::vector<uint8_t> const &data() {
  static std::vector<uint8_t> const d = [] {
    std::vector<uint8_t> v(kSize);
    for (int i = 0; i < kSize; ++i) v[size_t(i)] = uint8_t(i * 7 + i / 251);
    return v;
  }();
  return d;
}

template <bool enciphered>
void BM_FileApiWriteRead1MiB(benchmark::State &state) {
  auto open = enciphered ? qv_pf_ts_cp_open : qv_pf_ts_open;
  auto lseek = enciphered ? qv_pf_ts_cp_lseek : qv_pf_ts_lseek;
  auto write = enciphered ? qv_pf_ts_cp_write : qv_pf_ts_write;
  auto read = enciphered ? qv_pf_ts_cp_read : qv_pf_ts_read;
  int fd = open(enciphered ? "/bench_cp.bin" : "/bench.bin", F_O_RDWR | F_O_CREAT);
  if (fd < 0) {
    state.SkipWithError("open through libqVfs failed");
    return;
  }
  std::vector<uint8_t> back(kSize);
  for (auto _ : state) {
    if (lseek(fd, 0, 0) != 0 || write(fd, data().data(), kSize) != kSize || lseek(fd, 0, 0) != 0 ||
        read(fd, back.data(), kSize) != kSize)
      state.SkipWithError("short transfer");
    benchmark::DoNotOptimize(back.data());
  }
  if (back != data()) state.SkipWithError("read back differs");
  qv_pf_ts_close(fd);
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kSize);
}
BENCHMARK_TEMPLATE(BM_FileApiWriteRead1MiB, true)->Name("BM_EncipheredWriteRead1MiB")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_FileApiWriteRead1MiB, false)->Name("BM_PlainWriteRead1MiB")->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DirectWriteRead1MiB(benchmark::State &state) { nw_test::direct_write_read(state, root + "/direct.bin", data()); }
BENCHMARK(BM_DirectWriteRead1MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

int run_world(char const *self, int argc, char **argv) {
  char tmpl[] = "/tmp/qvfs_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  root = std::string(tmpl) + "/root";
  return nw_test::run_sst_bench_world(
      tmpl, self, argc, argv, {"libqVfs_bench", QVSST, "sst_client vfs 100 0 0 rw", "sst_client", kPage, kPageSize},
      root);
}

// In the task: wait until the TEE is up, set the library up again (its
// constructor ran before), then run the benchmarks.
int run_client(int argc, char **argv) {
  root = argv[2];
  if (!nw_test::wait_until_world_ready() || f_init_fs(nullptr) != 0) return 1;
  return nw_test::run_benchmarks(argc, argv, 2);
}

}  // namespace

int main(int argc, char **argv) { return nw_test::bench_task_main(argc, argv, 3, run_client, run_world); }
