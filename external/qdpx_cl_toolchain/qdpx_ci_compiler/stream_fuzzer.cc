// Fuzzes the compile-output stream reader, copying and mapping: what is
// read must be walkable in full and releasable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ci_stream.h"
#include "compile_out_serializer.h"
#include "test_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  // The extra byte keeps the request above zero for empty input.
  auto* copy = static_cast<uint8_t*>(std::malloc(size + 1));
  std::memcpy(copy, data, size);
  {
    CiStream* r = ciCreateReadStream(copy, static_cast<uint32_t>(size));
    // Made on the heap because FreeAll hands the list itself over for release.
    auto* list = static_cast<CompileOutList*>(std::calloc(1, sizeof(CompileOutList)));
    if (ciSerializeCompileOutList(r, nullptr, list) > size) std::abort();
    ciFreeReadWriteStream(r);
    qdpx_ci_test::Walk(*list);
    qdpx_ci_test::FreeAll(list);
  }
  {
    // Restores the input, whatever the first pass left in the buffer.
    std::memcpy(copy, data, size);
    qdpx_ci::ReadStream r(copy, static_cast<uint32_t>(size), true);
    CompileOutList list{};
    // This list lives on the stack and nothing is released through it. The buffer is freed only
    // after the stream is gone.
    if (qdpx_ci::SerializeCompileOutList(r, nullptr, &list) > size) std::abort();
  }
  std::free(copy);
  return 0;
}
