// The plain functions over the compile-output streams.
#include <new>

#include "ci_stream.h"
#include "compile_out_serializer.h"
#include "qdpx_ci_compiler/ci_compiler.h"

namespace {

// A handle is a ReadWriteStream pointer under another type. AsHandle takes the base pointer, so a
// derived stream is converted first and the cast back here yields the same address.
qdpx_ci::ReadWriteStream* AsStream(CiStream* s) { return reinterpret_cast<qdpx_ci::ReadWriteStream*>(s); }
CiStream* AsHandle(qdpx_ci::ReadWriteStream* s) { return reinterpret_cast<CiStream*>(s); }

}  // namespace

extern "C" {

CiStream* ciCreateReadStream(void* data, uint32_t size) {
  return AsHandle(new (std::nothrow) qdpx_ci::ReadStream(static_cast<uint8_t*>(data), size, false));
}

CiStream* ciCreateWriteStream(void* (*callback)(size_t)) {
  return AsHandle(new (std::nothrow) qdpx_ci::WriteStream(callback));
}

void ciFreeReadWriteStream(CiStream* stream) { delete AsStream(stream); }

void* ciFlushWriteStream(CiStream* stream, uint32_t* size) {
  qdpx_ci::ReadWriteStream* s = AsStream(stream);
  // The kind must be checked before the static_cast below, which would be undefined on a read
  // stream.
  if (s == nullptr || s->isReadStream()) return nullptr;
  try {
    return static_cast<qdpx_ci::WriteStream*>(s)->flush(size);
  } catch (...) {
    return nullptr;
  }
}

// An exception is reported as 0, the same result as for a null stream or list, so it can't leave
// the C interface.
uint32_t ciSerializeCompileOutList(CiStream* stream, CompContext* ctx, CompileOutList* list) {
  if (stream == nullptr || list == nullptr) return 0;
  try {
    return qdpx_ci::SerializeCompileOutList(*AsStream(stream), ctx, list);
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
