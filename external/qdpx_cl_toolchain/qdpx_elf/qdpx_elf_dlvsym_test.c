/* A plain-C client: opens the library by path, finds every function by name
 * and version, and runs a load, save and free on a kernel image.
 *   qdpx_elf_dlvsym_test LIBRARY IMAGE */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qdpx_elf/qdpx_elf.h"

/* Must match the version node the library exports its functions under; every lookup through need()
   asks for it. */
static const char kVersion[] = "QDPX_ELF_1.2.0";

/* Ends the program on a missing symbol, so callers can use the result without a null check. A
   function exported under another version counts as missing. */
static void* need(void* lib, const char* name) {
  void* p = dlvsym(lib, name, kVersion);
  if (p == NULL) {
    fprintf(stderr, "no %s@%s\n", name, kVersion);
    exit(1);
  }
  return p;
}

int main(int argc, char** argv) {
  static const char* const names[] = {
      "qdpxELFLoad", "qdpxELFFree", "qdpxELFSave", "qdpxELFFreeBin", "qdpxELFGetSection",
      "qdpxELFGetSectionSize", "qdpxELFSetSection", "qdpxELFGetDbgID", "qdpxELFGetSpillInfo",
      "qdpxELFFreeSpillInfo", "qdpxELFGetSWPInfo", "qdpxELFFreeSWPInfo", "qdpxELFGetCFGInfo",
      "qdpxELFFreeCFGInfo", "qdpxELFGetSrcList", "qdpxELFGetSrcNameList", "qdpxELFFreeSrcList",
      "qdpxELFGetPMSize", "qdpxELFGetVerifyInfo", "qdpxELFVersion"};
  /* Exit status 2 means wrong usage, 1 a failed check. */
  if (argc != 3) {
    fprintf(stderr, "usage: %s LIBRARY IMAGE\n", argv[0]);
    return 2;
  }
  /* RTLD_NOW resolves the library's own undefined functions here, so a missing dependency fails at
     this call and not in the middle of a later one. */
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); ++i) need(lib, names[i]);
  /* Shows that the lookup really compares versions; otherwise the loop above would prove no more
     than the names. */
  if (dlvsym(lib, "qdpxELFLoad", "QDPX_ELF_9.9.9") != NULL) {
    fprintf(stderr, "found a version that does not exist\n");
    return 1;
  }

  /* Standard C has no conversion from an object pointer to a function pointer, but POSIX supports
     it for symbol lookups; each cast restores the type declared in the header. */
  QDPXELF* (*load)(const void*, uint32_t) = (QDPXELF * (*)(const void*, uint32_t)) need(lib, "qdpxELFLoad");
  void (*release)(QDPXELF*) = (void (*)(QDPXELF*))need(lib, "qdpxELFFree");
  QDPXELFBin (*save)(QDPXELF*) = (QDPXELFBin(*)(QDPXELF*))need(lib, "qdpxELFSave");
  void (*free_bin)(uint8_t*, size_t) = (void (*)(uint8_t*, size_t))need(lib, "qdpxELFFreeBin");
  uint32_t (*pm_size)(QDPXELF*) = (uint32_t(*)(QDPXELF*))need(lib, "qdpxELFGetPMSize");
  void (*version)(uint32_t*, uint32_t*, uint32_t*, const char**) =
      (void (*)(uint32_t*, uint32_t*, uint32_t*, const char**))need(lib, "qdpxELFVersion");

  uint32_t major = 0, minor = 0, patch = 0;
  const char* build = NULL;
  version(&major, &minor, &patch, &build);
  if (major != 1 || minor != 2 || patch != 0 || build == NULL || strcmp(build, "unknown") != 0) {
    fprintf(stderr, "wrong version %u.%u.%u\n", major, minor, patch);
    return 1;
  }

  FILE* f = fopen(argv[2], "rb");
  if (f == NULL) return 1;
  /* Static storage keeps this 1 MiB buffer off the stack. */
  static uint8_t image[1 << 20];
  const size_t n = fread(image, 1, sizeof(image), f);
  fclose(f);
  QDPXELF* elf = load(image, (uint32_t)n);
  /* The image argument must be one whose PM size is 0x1234, which shows that its debug sections
     were decoded. */
  if (elf == NULL || pm_size(elf) != 0x1234) {
    fprintf(stderr, "image did not load\n");
    return 1;
  }
  QDPXELFBin bin = save(elf);
  /* The saved buffer is independent of the handle, so the handle goes first and the buffer is
     still loaded afterwards. */
  release(elf);
  if (bin.data == NULL || bin.size == 0) return 1;
  elf = load(bin.data, (uint32_t)bin.size);
  free_bin(bin.data, bin.size);
  if (elf == NULL) return 1;
  release(elf);
  if (load("garbage", 7) != NULL) return 1;
  /* Comes last because the function pointers above lead into the library. */
  dlclose(lib);
  puts("ok");
  return 0;
}
