// 4 KiB of RPMB blocks written and read back through lib_sst_client
// (sst_l1_write and sst_l1_read: requests 6 and 7 to qVsst, which frames,
// MACs and enciphers them, libvfs, the real gate, the normal-world driver
// and the agent's RPMB device emulator) beside the same commands (eight
// 2-block writes, eight 2-block reads, MACs by OpenSSL) sent straight to an
// emulator in this task, in one run. The program starts the TEE with qVsst
// in its first phase and runs the benchmarks in a task of it, started as
// "sst_rpmb_bench client".
#include <benchmark/benchmark.h>
#include <nw_bench_task.h>
#include <nw_sst_bench_world.h>
#include <nw_gate_world_programs.h>
#include <nw_test_run.h>
#include <openssl/hmac.h>
#include <rpmb_emulator.h>
#include <sst_client.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kPage = 0x35000000;
constexpr uint64_t kPageSize = 0x100000;
constexpr uint32_t kSize = 4096;
constexpr uint32_t kBlocks = kSize / 256;
std::string dir;  // the run's folder (client: from argv)

std::vector<uint8_t> &data() {
  static std::vector<uint8_t> d = [] {
    std::vector<uint8_t> v(kSize);
    for (uint32_t i = 0; i < kSize; ++i) v[i] = uint8_t(i * 7 + i / 251);
    return v;
  }();
  return d;
}

void BM_RpmbThroughQvsst4KiB(benchmark::State &state) {
  unsigned long dev = 0, session = 0;
  sst_cap_space space{{0, 0, 0}, 1};
  sst_cap_space_info info{};
  if (Sst_Open("sst_l1_client", &dev, &session) != 0 || Sst_Open_Current_Cap_Space(session, &space) != 0 ||
      sst_rpmb_set_key(session) != 0 || Sst_Get_Current_Cap_Space_Info(session, &info) != 0) {
    state.SkipWithError("open through qVsst failed");
    return;
  }
  std::vector<uint8_t> back(kSize);
  for (auto _ : state) {
    if (sst_l1_write(session, 0, data().data(), kSize, 2) != 0 || sst_l1_read(session, 0, back.data(), kSize, 2) != 0)
      state.SkipWithError("transfer failed");
    benchmark::DoNotOptimize(back.data());
  }
  if (back != data()) state.SkipWithError("read back differs");
  Sst_Close(dev, session);
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kSize);
}
BENCHMARK(BM_RpmbThroughQvsst4KiB)->UseRealTime()->Unit(benchmark::kMillisecond);

void put_be(uint8_t *p, uint32_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) p[i] = uint8_t(v >> (8 * (n - 1 - i)));
}
uint32_t get_be(uint8_t const *p, unsigned n) {
  uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

void mac(uint8_t const *key, uint8_t *frames, size_t n) {
  uint8_t span[2 * 284];
  for (size_t i = 0; i < n; ++i) std::memcpy(span + i * 284, frames + i * 512 + 228, 284);
  unsigned len = 0;
  HMAC(EVP_sha256(), key, 32, span, n * 284, frames + (n - 1) * 512 + 196, &len);
}

void BM_RpmbStraightToEmulator4KiB(benchmark::State &state) {
  nw::Rpmb_emulator emu(dir + "/direct", 64, 2);
  uint8_t const key[32] = {0x11};
  std::vector<uint8_t> p(4 + 2 * 512);
  uint32_t len = 512;
  std::memcpy(p.data(), &len, 4);
  std::memcpy(p.data() + 4 + 196, key, 32);
  put_be(p.data() + 4 + 510, 1, 2);
  emu.ioctl(nw::RPMB_EMU_PROGRAM_KEY, p.data(), p.size());  // refused when an earlier call programmed it
  uint32_t counter = 0;
  if (emu.ioctl(nw::RPMB_EMU_COUNTER, p.data(), p.size()) < 0) {
    state.SkipWithError("no counter");
    return;
  }
  std::memcpy(&counter, p.data(), 4);
  std::vector<uint8_t> back(kSize);
  for (auto _ : state) {
    for (uint32_t b = 0; b < kBlocks; b += 2) {
      len = 1024;
      std::memset(p.data(), 0, p.size());
      std::memcpy(p.data(), &len, 4);
      uint8_t *f = p.data() + 4;
      for (int i = 0; i < 2; ++i) {
        std::memcpy(f + i * 512 + 228, data().data() + (b + i) * 256, 256);
        put_be(f + i * 512 + 500, counter, 4);
        put_be(f + i * 512 + 504, b, 2);
        put_be(f + i * 512 + 506, 2, 2);
        put_be(f + i * 512 + 510, 3, 2);
      }
      mac(key, f, 2);
      if (emu.ioctl(nw::RPMB_EMU_WRITE, p.data(), p.size()) < 0 || get_be(f + 508, 2) != 0) {
        state.SkipWithError("write failed");
        return;
      }
      counter = get_be(f + 500, 4);
    }
    for (uint32_t b = 0; b < kBlocks; b += 2) {
      std::memset(p.data(), 0, p.size());
      std::memcpy(p.data(), &len, 4);
      uint8_t *f = p.data() + 4;
      put_be(f + 504, b, 2);
      put_be(f + 510, 4, 2);
      if (emu.ioctl(nw::RPMB_EMU_READ, p.data(), p.size()) < 0 || get_be(f + 508, 2) != 0) {
        state.SkipWithError("read failed");
        return;
      }
      for (int i = 0; i < 2; ++i) std::memcpy(back.data() + (b + i) * 256, f + i * 512 + 228, 256);
    }
    benchmark::DoNotOptimize(back.data());
  }
  if (back != data()) state.SkipWithError("read back differs");
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kSize);
}
BENCHMARK(BM_RpmbStraightToEmulator4KiB)->UseRealTime()->Unit(benchmark::kMillisecond);

int run_world(char const *self, int argc, char **argv) {
  char tmpl[] = "/tmp/qvsst_rpmb_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  dir = tmpl;
  return nw_test::run_sst_bench_world(dir, self, argc, argv,
                                      {"sst_rpmb_bench", QVSST, "sst_l1_client rpmb 100 0 40 rw", "sst_l1_client",
                                       kPage, kPageSize, "rpmb=0,1", "rpmb=" + dir + "/emmc rpmb-max=16"},
                                      dir);
}

// In the task: wait until the TEE is up, then run the benchmarks.
int run_client(int argc, char **argv) {
  dir = argv[2];
  if (!nw_test::wait_until_world_ready()) return 1;
  return nw_test::run_benchmarks(argc, argv, 2);
}

}  // namespace

int main(int argc, char **argv) { return nw_test::bench_task_main(argc, argv, 3, run_client, run_world); }
