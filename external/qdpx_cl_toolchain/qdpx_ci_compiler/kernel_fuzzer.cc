// Fuzzes the builder on kernel images: whatever builds must give buffers
// of the sizes it reports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "qdpx_ci_compiler/ci_compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The builder takes a 32-bit size, so a longer input would be cut by the cast and no longer
  // match its data.
  if (size > UINT32_MAX) return 0;
  LinkOut* out = nullptr;
  if (_ciCreateKernelWithBinary(data, static_cast<uint32_t>(size), &out) == 0) {
    if (out != nullptr) std::abort();
    return 0;
  }
  // The volatile sum keeps the reads from being optimised away, so a sanitizer can notice a buffer
  // shorter than its reported size.
  volatile uint8_t sink = 0;
  for (CiBuffer b : {ciGetLinkOutInstrBuf(out), ciGetLinkOutConstPool(out), ciGetLinkOutLocal(out)}) {
    for (uint32_t i = 0; i < b.size; ++i) sink = static_cast<uint8_t>(sink + static_cast<uint8_t*>(b.data)[i]);
  }
  const CompileOutInfo info = ciGetCompileOutInfo(ciGetBinaryCompileOut(out));
  // The loop below relies on funcs[0] being there.
  if (info.funcCount != 1) std::abort();
  for (uint32_t i = 0; i < info.funcs[0].argCount; ++i) ciGetTySize(info.funcs[0].args[i].typeBits);
  ciFreeLinkOut(&out);
  return 0;
}
