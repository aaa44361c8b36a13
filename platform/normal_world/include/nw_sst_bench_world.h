// For storage benchmarks that run as a task of a TEE world they start
// themselves (see nw_bench_task.h): the world with the storage server, and
// the direct file I/O they are measured beside.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nw_gate_world_programs.h"
#include "nw_test_run.h"

namespace nw_test {

struct Sst_bench_world {
  char const *name;            // the program, for error lines
  char const *sst_program;     // the storage server of this build
  std::string table_row;       // the partition table's one row
  std::string partition;       // the row's partition, whose gate the task holds
  uint64_t page, page_size;    // the normal world's memory
  std::string monitor_args = {};
  std::string driver_args = {};
};

// Runs the world in `dir` (a fresh folder, removed afterwards; the normal
// world's folder is dir/root): the storage server in the first phase, and
// this program as task "bench" with the arguments "client <client_arg>"
// and its own.
inline int run_sst_bench_world(std::string const &dir, char const *self, int argc, char **argv,
                               Sst_bench_world const &b, std::string const &client_arg) {
  std::string root = dir + "/root";
  std::filesystem::create_directories(root + "/data/vendor/vsk");
  std::string table = dir + "/partitions.tbl";
  std::ofstream(table) << b.table_row << "\n";
  if (!add_normal_world_memory()) return 1;
  Gate_world w = gate_world_of_this_build(root, dir + "/monitor.record", b.page, b.page_size);
  if (!b.monitor_args.empty()) w.monitor_args = b.monitor_args;
  if (!b.driver_args.empty()) w.driver_args = b.driver_args;
  w.phase1 = {"task sst " + std::string(b.sst_program) + "\nset sst SST_PARTITION_TABLE=" + table +
              "\ncap sst TZ_msg msg\ncap sst TZ_vfs vfs\ncap sst TZ_sem sem\ncap sst memory_client_ns mcns\n"
              "cap sst TZ_key key\ncap sst " + b.partition + " part server\nphase 1 sst"};
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(" ") + argv[i];
  std::string cfg = "gate part\n" + w.config() + "task bench " + self + " client " + client_arg + args +
                    "\ncap bench " + b.partition + " part\ncap bench nw_control ctl\n";
  auto services = Gate_world::services();
  services.push_back("sst");
  std::string err;
  int st = run_peer_named(cfg, "bench", services, &err);
  if (!err.empty()) std::fprintf(stderr, "%s: %s\n", b.name, err.c_str());
  std::filesystem::remove_all(dir);
  return st;
}

// The reference: `data` written with pwrite and read back with pread on a
// file of the host at `path`.
inline void direct_write_read(benchmark::State &state, std::string const &path, std::vector<uint8_t> const &data) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    state.SkipWithError("open failed");
    return;
  }
  std::vector<uint8_t> back(data.size());
  for (auto _ : state) {
    if (pwrite(fd, data.data(), data.size(), 0) != ssize_t(data.size()) ||
        pread(fd, back.data(), back.size(), 0) != ssize_t(back.size()))
      state.SkipWithError("short transfer");
    benchmark::DoNotOptimize(back.data());
  }
  close(fd);
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * int64_t(data.size()));
}

}  // namespace nw_test
