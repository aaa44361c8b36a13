// Load and save of a kernel image with every debug section.
#include <fstream>
#include <iterator>
#include <vector>

#include "benchmark/benchmark.h"
#include "qdpx_elf/elf.h"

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

void BM_Save(benchmark::State& state) {
  const auto image = Image();
  auto elf = qdpx_elf::ELF::load(image);
  for (auto _ : state) benchmark::DoNotOptimize(elf->save());
}
BENCHMARK(BM_Save);

}  // namespace

BENCHMARK_MAIN();
