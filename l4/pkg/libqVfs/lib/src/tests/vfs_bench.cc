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

void BM_DirectWriteRead1MiB(benchmark::State &state) {
  int fd = ::open((root + "/direct.bin").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    state.SkipWithError("open failed");
    return;
  }
  std::vector<uint8_t> back(kSize);
  for (auto _ : state) {
    if (pwrite(fd, data().data(), kSize, 0) != kSize || pread(fd, back.data(), kSize, 0) != kSize)
      state.SkipWithError("short transfer");
    benchmark::DoNotOptimize(back.data());
  }
  close(fd);
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kSize);
}
BENCHMARK(BM_DirectWriteRead1MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

int run_world(char const *self, int argc, char **argv) {
  char tmpl[] = "/tmp/qvfs_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  root = dir + "/root";
  std::filesystem::create_directories(root + "/data/vendor/vsk");
  std::string table = dir + "/partitions.tbl";
  std::ofstream(table) << "sst_client vfs 100 0 0 rw\n";
  if (!nw_test::add_normal_world_memory()) return 1;
  nw_test::Gate_world w = nw_test::gate_world_of_this_build(root, dir + "/monitor.record", kPage, kPageSize);
  w.phase1 = {"task sst " QVSST "\nset sst SST_PARTITION_TABLE=" + table +
              "\ncap sst TZ_msg msg\ncap sst TZ_vfs vfs\ncap sst TZ_sem sem\ncap sst memory_client_ns mcns\n"
              "cap sst TZ_key key\ncap sst sst_client part server\nphase 1 sst"};
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(" ") + argv[i];
  std::string cfg = "gate part\n" + w.config() + "task bench " + self + " client " + root + args +
                    "\ncap bench sst_client part\ncap bench nw_control ctl\n";
  auto services = nw_test::Gate_world::services();
  services.push_back("sst");
  std::string err;
  int st = nw_test::run_peer_named(cfg, "bench", services, &err);
  if (!err.empty()) std::fprintf(stderr, "libqVfs_bench: %s\n", err.c_str());
  std::filesystem::remove_all(dir);
  return st;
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
