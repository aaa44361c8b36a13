// One 4 KiB file read through the whole gate path (libvfs, TZ_vfs, queue 2,
// the normal-world driver and agent, queue 3) beside a direct read of the
// same file, in one run. The program starts the TEE around the real gate and
// runs the benchmarks in a task of it, started as "gate_bench client".
#include <benchmark/benchmark.h>
#include <nw_bench_task.h>
#include <fcntl.h>
#include <l4/host/phys_mem.h>
#include <nw_gate_world_programs.h>
#include <nw_test_run.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <orlo_vfs.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kPage = 0x33000000;
constexpr uint64_t kPageSize = 0x100000;
constexpr int kChunk = 4096;
std::string root;  // the normal world's folder (client: from argv)

void BM_ReadThroughGate(benchmark::State &state) {
  int fd = ORLO_VFS_open("/bench.bin", 0, 0);
  if (fd < 0) {
    state.SkipWithError("open through the gate failed");
    return;
  }
  std::vector<char> buf(kChunk);
  for (auto _ : state) {
    ORLO_VFS_lseek(fd, 0, SEEK_SET);
    if (ORLO_VFS_read(fd, buf.data(), kChunk) != kChunk) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buf.data());
  }
  ORLO_VFS_close(fd);
}
BENCHMARK(BM_ReadThroughGate)->UseRealTime();

void BM_DirectRead(benchmark::State &state) {
  int fd = open((root + "/bench.bin").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("open failed");
    return;
  }
  std::vector<char> buf(kChunk);
  for (auto _ : state) {
    if (pread(fd, buf.data(), kChunk, 0) != kChunk) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buf.data());
  }
  close(fd);
}
BENCHMARK(BM_DirectRead)->UseRealTime();

int run_world(char const *self, int argc, char **argv) {
  char tmpl[] = "/tmp/qvgate_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  root = dir + "/root";
  mkdir(root.c_str(), 0755);
  {
    std::ofstream f(root + "/bench.bin", std::ios::binary);
    f << std::string(kChunk, 'b');
  }
  if (!nw_test::add_normal_world_memory()) return 1;
  nw_test::Gate_world w = nw_test::gate_world_of_this_build(root, dir + "/monitor.record", kPage, kPageSize);
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(" ") + argv[i];
  std::string cfg = w.config() + "task bench " + self + " client " + root + args +
                    "\ncap bench TZ_vfs vfs\ncap bench TZ_sem sem\ncap bench memory_client_ns mcns\n"
                    "cap bench nw_control ctl\n";
  std::string err;
  int st = nw_test::run_peer_named(cfg, "bench", nw_test::Gate_world::services(), &err);
  if (!err.empty()) std::fprintf(stderr, "gate_bench: %s\n", err.c_str());
  std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) return 1;
  return st;
}

// In the task: wait until the TEE is up, then run the benchmarks.
int run_client(int argc, char **argv) {
  root = argv[2];
  if (!nw_test::wait_until_world_ready()) return 1;
  return nw_test::run_benchmarks(argc, argv, 2);
}

}  // namespace

int main(int argc, char **argv) { return nw_test::bench_task_main(argc, argv, 3, run_client, run_world); }
