// Load and save of a kernel image with every debug section.
#include <fstream>
#include <iterator>
#include <vector>

#include "benchmark/benchmark.h"
#include "qdpx_elf/elf.h"
#include "test_support.h"

namespace {

std::vector<uint8_t> Image() {
  std::ifstream in(QDPX_FIXTURE_DIR "/debug.exe", std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BM_Load(benchmark::State& state) {
  const auto image = Image();
  for (auto _ : state) benchmark::DoNotOptimize(qdpx_elf::ELF::load(image));
}
BENCHMARK(BM_Load);

// Load time against input size: n section headers over one 64 KiB block,
// so the input grows with n; the debug image above is the reference.
void BM_LoadOverlappingSections(benchmark::State& state) {
  const auto image = qdpx_elf_test::OverlappingSectionsImage(static_cast<int>(state.range(0)), 64 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(qdpx_elf::ELF::load(image));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
  state.counters["input_bytes"] = double(image.size());
}
BENCHMARK(BM_LoadOverlappingSections)->RangeMultiplier(4)->Range(64, 16384);

void BM_Save(benchmark::State& state) {
  const auto image = Image();
  auto elf = qdpx_elf::ELF::load(image);
  for (auto _ : state) benchmark::DoNotOptimize(elf->save());
}
BENCHMARK(BM_Save);

}  // namespace

BENCHMARK_MAIN();
