// Restoring a compile-output list with a large buffer: copying every
// pointer item against mapping them in place.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "benchmark/benchmark.h"
#include "ci_stream.h"
#include "compile_out_serializer.h"
#include "test_records.h"

namespace {

constexpr uint32_t kBlobSize = 1 << 20;

std::vector<uint8_t> Written() {
  CompileOutList* list = qdpx_ci_test::MakeFullList();
  CompileOut* co = list->slots[0];
  std::free(co->blob);
  co->blob = std::calloc(kBlobSize, 1);
  co->blobSize = kBlobSize;
  qdpx_ci::WriteStream w;
  qdpx_ci::SerializeCompileOutList(w, nullptr, list);
  qdpx_ci_test::FreeAll(list);
  return std::vector<uint8_t>(w.getPtr(), w.getPtr() + w.getSize());
}

void BM_ReadCopying(benchmark::State& state) {
  std::vector<uint8_t> data = Written();
  for (auto _ : state) {
    qdpx_ci::ReadStream r(data.data(), static_cast<uint32_t>(data.size()), false);
    auto* list = static_cast<CompileOutList*>(std::calloc(1, sizeof(CompileOutList)));
    benchmark::DoNotOptimize(qdpx_ci::SerializeCompileOutList(r, nullptr, list));
    qdpx_ci_test::FreeAll(list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_ReadCopying);

void BM_ReadMapping(benchmark::State& state) {
  std::vector<uint8_t> data = Written();
  for (auto _ : state) {
    // Reading in place rewrites pointer fields inside the data, never the
    // item headers, so the same data reads again.
    qdpx_ci::ReadStream r(data.data(), static_cast<uint32_t>(data.size()), true);
    CompileOutList list{};
    benchmark::DoNotOptimize(qdpx_ci::SerializeCompileOutList(r, nullptr, &list));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_ReadMapping);

}  // namespace

BENCHMARK_MAIN();
