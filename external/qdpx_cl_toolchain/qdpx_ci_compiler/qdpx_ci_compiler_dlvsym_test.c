/* A plain-C client: opens the library by path, finds every function by name
 * and version, and builds a kernel from an image.
 *   qdpx_ci_compiler_dlvsym_test LIBRARY IMAGE */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "qdpx_ci_compiler/ci_compiler.h"

#if UINTPTR_MAX == UINT64_MAX
/* A 64-bit client sees the records in the layout the stream carries. */
_Static_assert(sizeof(CompileOut) == 192, "CompileOut layout");
#endif

static const char kVersion[] = "QDPX_CIC_CI_COMPILER_QRN";

static void* lib;

/* Ends the process when the symbol is absent, so callers use the result without testing it. dlvsym
   asks for one exact version, so a function exported under another version counts as missing. */
static void* need(const char* name, const char* version) {
  void* p = dlvsym(lib, name, version);
  if (p == NULL) {
    fprintf(stderr, "no %s@%s\n", name, version);
    exit(1);
  }
  return p;
}

int main(int argc, char** argv) {
  /* Every function exported under kVersion. ciVersion has a version of its own and is looked up
     separately below. */
  static const char* const names[] = {
      "_ciCreateKernelWithBinary", "ciFreeLinkOut", "ciGetLinkOutELF", "ciGetLinkOutELFSize",
      "ciGetLinkOutInstrBuf", "ciGetLinkOutConstPool", "ciGetLinkOutLocal", "ciGetLinkOutInfo",
      "ciNewCompileOutList", "ciFreeCompileOutList", "ciFreeCompileOut", "ciGetCompileOutSize",
      "ciCopyCompileOut", "ciGetCompileOutCount", "ciGetCompileOut", "ciSetCompileOut", "ciGetBinaryCompileOut",
      "ciGetCompileOutInfo", "ciGetFuncOutInfo", "ciGetArgOutInfo", "ciGetTySize", "ciCreateReadStream",
      "ciCreateWriteStream", "ciFreeReadWriteStream", "ciFlushWriteStream", "ciSerializeCompileOutList",
      "ciParseOptionAndInitializeCompiler", "ciInitializeCompiler", "ciFinalizeCompiler", "ciCompile", "ciLink",
      "ciLinkWithELF", "ciPrintInstrBuf"};
  if (argc != 3) {
    fprintf(stderr, "usage: %s LIBRARY IMAGE\n", argv[0]);
    return 2;
  }
  /* RTLD_NOW resolves the library's undefined functions at once, so a missing dependency shows up
     here and not in a later call. RTLD_LOCAL keeps its symbols out of the global scope, which is
     why each lookup goes through lib. */
  lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); ++i) need(names[i], kVersion);
  need("ciVersion", "QDPX_CIC_CI_COMPILER_QRN_1.1.3");

  /* These pointer types are written out by hand and the casts silence the compiler, so they must
     be changed together with the prototypes in the header. */
  int (*create)(const void*, uint32_t, LinkOut**) =
      (int (*)(const void*, uint32_t, LinkOut**))need("_ciCreateKernelWithBinary", kVersion);
  LinkOutInfo (*info)(LinkOut*) = (LinkOutInfo(*)(LinkOut*))need("ciGetLinkOutInfo", kVersion);
  void (*release)(LinkOut**) = (void (*)(LinkOut**))need("ciFreeLinkOut", kVersion);
  uint32_t (*compile_out_size)(void) = (uint32_t(*)(void))need("ciGetCompileOutSize", kVersion);

  FILE* f = fopen(argv[2], "rb");
  /* Static, to keep 64 KiB off the stack. A longer file is cut at 65536 bytes, and one that cannot
     be opened counts as size 0 and ends in the message below. */
  static unsigned char image[1 << 16];
  size_t size = f ? fread(image, 1, sizeof(image), f) : 0;
  if (f) fclose(f);
  LinkOut* out = NULL;
  if (size == 0 || !create(image, (uint32_t)size, &out) || out == NULL) {
    fprintf(stderr, "no kernel built\n");
    return 1;
  }
  /* The info is returned by value, so its numbers stay valid after the kernel is released on the
     next line. */
  LinkOutInfo i = info(out);
  release(&out);
  /* IMAGE must be a kernel whose scalar stack comes to 5632. The test on out checks that releasing
     also cleared the caller's pointer. */
  if (i.scalarStackSize != 5632 || i.fixedWord != 8 || out != NULL) {
    fprintf(stderr, "unexpected kernel: scalar stack %u, fixed word %u\n", i.scalarStackSize, i.fixedWord);
    return 1;
  }
  /* The library's record is the one this C client's header describes. */
  if (compile_out_size() != sizeof(CompileOut)) {
    fprintf(stderr, "record size %u, the header's %u\n", compile_out_size(), (unsigned)sizeof(CompileOut));
    return 1;
  }
  puts("ok");
  return 0;
}
