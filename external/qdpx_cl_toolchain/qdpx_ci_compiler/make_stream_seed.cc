// Writes a compile-output list with every field set, as a seed for the
// stream fuzzer.   make_stream_seed FILE
#include <cstdio>
#include <cstdlib>

#include "qdpx_ci_compiler/ci_compiler.h"
#include "test_records.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  CompileOutList* list = qdpx_ci_test::MakeFullList();
  CiStream* w = ciCreateWriteStream(nullptr);
  ciSerializeCompileOutList(w, nullptr, list);
  uint32_t size = 0;
  void* data = ciFlushWriteStream(w, &size);
  ciFreeReadWriteStream(w);
  qdpx_ci_test::FreeAll(list);
  std::FILE* f = std::fopen(argv[1], "wb");
  const bool ok = f != nullptr && std::fwrite(data, 1, size, f) == size && std::fclose(f) == 0;
  std::free(data);
  return ok ? 0 : 1;
}
