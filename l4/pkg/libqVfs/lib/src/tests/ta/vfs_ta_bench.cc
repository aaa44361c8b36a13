// 1 MiB written and read back through qv_pf_ts_cp_* by the test TA (each
// step a client call through the driver simulator, the gate and the loader;
// the TA's file calls through lib_sst_client, qVsst, the gate and the
// agent) beside pwrite/pread of the same size on a host file, in one run
// (armhf tree), with its stages: the plain family on the same road, the
// file cipher alone in the TA and one client call. The program boots the TA test's world and runs the
// benchmarks in a task of it, started as "libqVfs_ta_bench client".
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <nw_bench_task.h>
#include <nw_control_protocol.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "nw_client_calls.h"
#include "vfs_ta_world.h"

namespace {

uint8_t const kVfsTa[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x85};
constexpr int kSize = 1 << 20;
std::string root;  // the normal world's folder (client: from argv)

// One script line run by the TA: its result line, or "" when the call failed.
std::string ta(uint32_t session, std::string const &line) {
  constexpr uint32_t kIn = 0x1000, kOut = 0x2000, kOutSize = 0x800;
  std::memcpy(zta_nw::pool() + kIn, line.data(), line.size());
  std::vector<zta_nw::Param> p = {{9, zta_nw::kPool + kIn, line.size(), 0},
                                  {10, zta_nw::kPool + kOut, kOutSize, 0}};
  if (!zta_nw::post(zta_nw::header(1, 1, session, 2), p)) return "";
  optee_msg_record r = zta_nw::result();
  zta_nw::Param back[2];
  std::memcpy(back, zta_nw::pool() + sizeof r, sizeof back);
  if (r.ret != 0) return "";
  return std::string(reinterpret_cast<char const *>(zta_nw::pool() + kOut), size_t(back[1].b));
}

// File requests the normal-world agent has carried out so far.
uint32_t agent_requests() {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = NW_CTL_STATS;
  l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("nw_control"), u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  return t.has_error() ? 0 : uint32_t(u->mrs.mr[0]);
}

// Runs the script lines each iteration in one session of the TA, after
// the set-up lines and before the clean-up lines; each line must answer as
// given. Counts the agent's file requests per iteration.
void run_lines(benchmark::State &state, std::vector<std::pair<std::string, std::string>> const &setup,
               std::vector<std::pair<std::string, std::string>> const &lines, std::vector<std::string> const &cleanup,
               int64_t bytes) {
  optee_msg_record s = zta_nw::open(kVfsTa);
  if (s.ret != 0) {
    state.SkipWithError("the TA did not open");
    return;
  }
  bool ok = true;
  for (auto const &l : setup) ok = ok && ta(s.session, l.first) == l.second;
  if (!ok) state.SkipWithError("the TA's set-up failed");
  uint32_t before = agent_requests();
  for (auto _ : state) {
    if (!ok) break;
    for (auto const &l : lines) {
      if (ta(s.session, l.first) != l.second) {
        state.SkipWithError(("unexpected answer to " + l.first).c_str());
        ok = false;
        break;
      }
    }
  }
  uint32_t requests = agent_requests() - before;
  for (auto const &l : cleanup) ta(s.session, l);
  zta_nw::post(zta_nw::header(2, 0, s.session, 0), {});
  state.counters["agent_requests"] = benchmark::Counter(double(requests), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

std::string const n = std::to_string(kSize);

// The measured road: 1 MiB written and read back through qv_pf_ts_cp_*.
void BM_TaEncipheredWriteRead1MiB(benchmark::State &state) {
  run_lines(state, {{"copen b /bench.bin 0x42", "fd"}},
            {{"clseek b 0 0", "0"}, {"cpwrite b " + n + " 5", n}, {"clseek b 0 0", "0"}, {"cpread b " + n + " 5", n + " match"}},
            {"cclose b"}, 2 * kSize);
}
BENCHMARK(BM_TaEncipheredWriteRead1MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

// Its stages. The same through the plain family (no cipher; requests of
// up to a whole shared buffer instead of 32 KiB chunks).
void BM_TaPlainWriteRead1MiB(benchmark::State &state) {
  run_lines(state, {{"open p /bench_plain.bin 0x42", "fd"}},
            {{"lseek p 0 0", "0"}, {"pwrite p " + n + " 5", n}, {"lseek p 0 0", "0"}, {"pread p " + n + " 5", n + " match"}},
            {"close p"}, 2 * kSize);
}
BENCHMARK(BM_TaPlainWriteRead1MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

// The file cipher alone in the TA: 1 MiB enciphered and deciphered, no
// file request (one client call, with the pattern made and checked).
void BM_TaCipher1MiB(benchmark::State &state) {
  run_lines(state, {}, {{"pcdata " + n + " 5", "0 match"}}, {}, 2 * kSize);
}
BENCHMARK(BM_TaCipher1MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

// One client call that makes no file request: the normal world's driver,
// the gate, the loader and the TA's command dispatch.
void BM_TaClientCall(benchmark::State &state) { run_lines(state, {}, {{"error", "0"}}, {}, 0); }
BENCHMARK(BM_TaClientCall)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DirectWriteRead1MiB(benchmark::State &state) {
  std::vector<uint8_t> data(kSize), back(kSize);
  for (int i = 0; i < kSize; ++i) data[size_t(i)] = uint8_t(i * 7 + i / 251);
  int fd = open((root + "/direct.bin").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    if (pwrite(fd, data.data(), kSize, 0) != kSize || pread(fd, back.data(), kSize, 0) != kSize)
      state.SkipWithError("short transfer");
    benchmark::DoNotOptimize(back.data());
  }
  close(fd);
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kSize);
}
BENCHMARK(BM_DirectWriteRead1MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

int run_world(char const *self, int argc, char **argv) {
  std::string dir;
  if (!zta_e2e::prepare(&dir)) return 1;
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(" ") + argv[i];
  std::string cfg = vfs_ta::config(dir) + "task bench " + self + " client " + dir + "/root" + args +
                    "\ncap bench nw_control ctl\n";
  std::string err;
  int st = nw_test::run_peer_named(cfg, "bench", vfs_ta::services(), &err);
  if (!err.empty()) std::fprintf(stderr, "libqVfs_ta_bench: %s\n", err.c_str());
  std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) return 1;
  return st;
}

int run_client(int argc, char **argv) {
  root = argv[2];
  if (!zta_nw::attach()) return 1;
  return nw_test::run_benchmarks(argc, argv, 2);
}

}  // namespace

int main(int argc, char **argv) { return nw_test::bench_task_main(argc, argv, 3, run_client, run_world); }
