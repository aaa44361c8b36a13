// Writes compile-output lists as seeds for the stream fuzzer: one with
// every field set, and one of a large program's size (12 compile outputs
// of 150 functions, 1,000 records and a 64 KiB blob each: about 3 MB).
//   make_stream_seed FULL LARGE
#include <cstdio>
#include <cstdlib>

#include "qdpx_ci_compiler/ci_compiler.h"
#include "test_records.h"

namespace {

bool Write(CompileOutList* list, const char* path) {
  CiStream* w = ciCreateWriteStream(nullptr);
  ciSerializeCompileOutList(w, nullptr, list);
  uint32_t size = 0;
  void* data = ciFlushWriteStream(w, &size);
  ciFreeReadWriteStream(w);
  qdpx_ci_test::FreeAll(list);
  std::FILE* f = std::fopen(path, "wb");
  const bool ok = data != nullptr && f != nullptr && std::fwrite(data, 1, size, f) == size;
  const bool closed = f == nullptr || std::fclose(f) == 0;
  std::free(data);
  return ok && closed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const bool full = Write(qdpx_ci_test::MakeFullList(), argv[1]);
  const bool large = Write(qdpx_ci_test::MakeLargeList(12, 150, 1000, 64 * 1024), argv[2]);
  return full && large ? 0 : 1;
}
