// The compiler's session and compile/link entry points. Building kernels
// from source is not part of this library: the entry points keep their
// contract (handles set, 0 returned) so that callers probing for them run.
#include <cstdint>

#include "qdpx_ci_compiler/ci_compiler.h"

extern "C" {

int ciParseOptionAndInitializeCompiler(intptr_t* handle, ...) {
  if (handle != nullptr) *handle = -1;
  return 1;
}

int ciInitializeCompiler(intptr_t* handle, ...) {
  if (handle != nullptr) *handle = -1;
  return 1;
}

void ciFinalizeCompiler(intptr_t* handle) {
  if (handle != nullptr) *handle = 0;
}

int ciCompile(void*, ...) { return 0; }
int ciLink(void*, ...) { return 0; }
int ciLinkWithELF(void*, ...) { return 0; }
int ciPrintInstrBuf(void*, ...) { return 0; }
void ciVersion(void) {}

}  // extern "C"
