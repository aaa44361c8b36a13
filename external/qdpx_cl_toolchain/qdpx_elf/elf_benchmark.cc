// Load and save of kernel images, each beside a reference: objcopy copying
// the same file (a process started per iteration, so its start-up counts
// too), or the small debug image.
#include <elf.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "qdpx_elf/elf.h"
#include "test_support.h"

namespace {

std::vector<uint8_t> Image(const char* name) {
  std::ifstream in(qdpx_elf_test::Fixture(name), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void LoadAndSave(benchmark::State& state, const std::vector<uint8_t>& image) {
  for (auto _ : state) {
    auto elf = qdpx_elf::ELF::load(image);
    auto saved = elf.has_value() ? elf->save() : absl::nullopt;
    if (!saved.has_value()) {
      state.SkipWithError("not loaded and saved");
      break;
    }
    benchmark::DoNotOptimize(saved);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
  state.counters["input_bytes"] = double(image.size());
}

// objcopy reading the file and writing a copy; `target` names the input
// format for images of a machine the host's binutils do not know.
void Objcopy(benchmark::State& state, const std::vector<uint8_t>& image, const std::string& target) {
  qdpx_elf_test::TempDir dir;
  qdpx_elf_test::WriteFile(dir.path("in.elf"), image);
  const std::string command = "objcopy " + target + " '" + dir.path("in.elf") + "' '" + dir.path("out.elf") + "'";
  for (auto _ : state) {
    if (qdpx_elf_test::RunTool(command).status != 0) {
      state.SkipWithError("objcopy failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
  state.counters["output_bytes"] = double(qdpx_elf_test::ReadFile(dir.path("out.elf")).size());
}

void BM_Load(benchmark::State& state) {
  const auto image = Image("debug.exe");
  for (auto _ : state) benchmark::DoNotOptimize(qdpx_elf::ELF::load(image));
}
BENCHMARK(BM_Load);

void BM_Save(benchmark::State& state) {
  const auto image = Image("debug.exe");
  auto elf = qdpx_elf::ELF::load(image);
  for (auto _ : state) benchmark::DoNotOptimize(elf->save());
}
BENCHMARK(BM_Save);

// Load time against input size: n section headers over one 64 KiB block,
// so the input grows with n; the debug image above is the reference.
void BM_LoadOverlappingSections(benchmark::State& state) {
  const auto image = qdpx_elf_test::OverlappingSectionsImage(static_cast<int>(state.range(0)), 64 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(qdpx_elf::ELF::load(image));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
  state.counters["input_bytes"] = double(image.size());
}
BENCHMARK(BM_LoadOverlappingSections)->RangeMultiplier(4)->Range(64, 16384);

// The binutils kernel of real size: 1 MiB of code, 2,000 sections in 74
// segments.
void BM_LoadAndSaveKernel(benchmark::State& state) { LoadAndSave(state, Image("large.exe")); }
BENCHMARK(BM_LoadAndSaveKernel)->UseRealTime()->Unit(benchmark::kMillisecond);
void BM_ObjcopyKernel(benchmark::State& state) { Objcopy(state, Image("large.exe"), ""); }
BENCHMARK(BM_ObjcopyKernel)->UseRealTime()->Unit(benchmark::kMillisecond);

// 2,000 headers over one 256 KiB block (342 KB): saved once each.
void BM_LoadAndSaveOverlappingSections(benchmark::State& state) {
  LoadAndSave(state, qdpx_elf_test::OverlappingSectionsImage(2000, 256 * 1024));
}
BENCHMARK(BM_LoadAndSaveOverlappingSections)->UseRealTime()->Unit(benchmark::kMillisecond);
void BM_ObjcopyOverlappingSections(benchmark::State& state) {
  Objcopy(state, qdpx_elf_test::OverlappingSectionsImage(2000, 256 * 1024), "-I elf32-little");
}
BENCHMARK(BM_ObjcopyOverlappingSections)->UseRealTime()->Unit(benchmark::kMillisecond);

// n empty sections inside every one of n segments (n = 12,000 is an
// 864 KB file, 30,000 a 2.16 MB one). objcopy is quadratic here too (a
// minute for 12,000), so it is run on the smaller two only.
void BM_LoadAndSaveNestedSegments(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  LoadAndSave(state, qdpx_elf_test::NestedSegmentsImage(n, n));
}
BENCHMARK(BM_LoadAndSaveNestedSegments)->Arg(2000)->Arg(4000)->Arg(12000)->Arg(30000)->UseRealTime()->Unit(benchmark::kMillisecond);
void BM_ObjcopyNestedSegments(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Objcopy(state, qdpx_elf_test::NestedSegmentsImage(n, n), "-I elf32-little");
}
BENCHMARK(BM_ObjcopyNestedSegments)->Arg(2000)->Arg(4000)->UseRealTime()->Unit(benchmark::kMillisecond);

// Hostile shapes whose cost once grew with their headers times their
// bytes, at n = 2,000 and 8,000 (inputs grow with n): time per input byte
// stays flat from one size to the other (the fitted complexity is O(N)),
// and output_per_input stays near 1.
void LoadAndSaveScaled(benchmark::State& state, const std::vector<uint8_t>& image) {
  std::size_t saved_bytes = 0;
  for (auto _ : state) {
    auto elf = qdpx_elf::ELF::load(image);
    auto saved = elf.has_value() ? elf->save() : absl::nullopt;
    if (!saved.has_value()) {
      state.SkipWithError("not loaded and saved");
      break;
    }
    saved_bytes = saved->size();
    benchmark::DoNotOptimize(saved);
  }
  state.SetComplexityN(int64_t(image.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
  state.counters["input_bytes"] = double(image.size());
  state.counters["output_per_input"] = double(saved_bytes) / double(image.size());
}

// n names, each one byte further into one run of n * 512 bytes.
void BM_LoadAndSaveLongSharedNames(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  LoadAndSaveScaled(state, qdpx_elf_test::LongSharedNamesImage(n, std::size_t(n) * 512));
}
BENCHMARK(BM_LoadAndSaveLongSharedNames)->Arg(2000)->Arg(8000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// n sections of n * 64 bytes, 64 bytes apart, each in a segment, listed in
// reverse.
void BM_LoadAndSaveReversedOverlappingSegments(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  LoadAndSaveScaled(state, qdpx_elf_test::ReversedOverlappingSegmentsImage(n, std::size_t(n) * 64, 64, PT_LOAD));
}
BENCHMARK(BM_LoadAndSaveReversedOverlappingSegments)->Arg(2000)->Arg(8000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// n one-byte sections back to back, each in a segment claiming 64 KiB,
// listed in reverse.
void BM_LoadAndSavePackedAlignedSegments(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  LoadAndSaveScaled(state, qdpx_elf_test::TightlyPackedAlignedImage(n, 0x10000, qdpx_elf_test::Packed::kSegmentsReversed));
}
BENCHMARK(BM_LoadAndSavePackedAlignedSegments)->Arg(2000)->Arg(8000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
