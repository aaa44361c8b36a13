/* A plain-C client: opens the library by path, finds every function by name
 * and version, and adds, writes and reads back one kernel image.
 *   qdpx_debuginfo_dlvsym_test ELF_LIBRARY DEBUGINFO_LIBRARY IMAGE */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "qdpx_debuginfo/qdpx_debuginfo.h"

/* Has to equal the library's version tag exactly, because dlvsym finds no near match. */
static const char kVersion[] = "QDPX_DEBUG_INFO_1.2.0";

/* Ends the program when the symbol is absent under that version, so callers use the result without
   a check. */
static void* need(void* lib, const char* name, const char* version) {
  void* p = dlvsym(lib, name, version);
  if (p == NULL) {
    fprintf(stderr, "no %s@%s\n", name, version);
    exit(1);
  }
  return p;
}

/* Returns the whole file in a buffer the caller frees, and exits on any failure. The size is the
   offset at the end of the file, after which the position is reset for reading. */
static void* read_all(const char* path, long* size) {
  FILE* f = fopen(path, "rb");
  if (f == NULL || fseek(f, 0, SEEK_END) != 0 || (*size = ftell(f)) < 0 || fseek(f, 0, SEEK_SET) != 0) exit(1);
  void* buf = malloc((size_t)*size);
  if (buf == NULL || fread(buf, 1, (size_t)*size, f) != (size_t)*size) exit(1);
  fclose(f);
  return buf;
}

int main(int argc, char** argv) {
  static const char* const names[] = {
      "qdpxDbgAlloc", "qdpxDbgFree", "qdpxDbgClear", "qdpxDbgAdd", "qdpxDbgAddForCU", "qdpxDbgMerge",
      "qdpxDbgUpdate", "qdpxDbgWrite", "qdpxDbgRead", "qdpxDbgFileVersion", "qdpxDbgFind",
      "qdpxDbgGetSectionAddr", "qdpxDbgSetSectionAddr", "qdpxDbgIter", "qdpxDbgIterNext", "qdpxDbgIterID",
      "qdpxDbgIterELF", "qdpxDbgIterFree", "qdpxDbgVersion"};
  if (argc != 4) {
    fprintf(stderr, "usage: %s ELF_LIBRARY DEBUGINFO_LIBRARY IMAGE\n", argv[0]);
    return 2;
  }
  /* RTLD_NOW makes unresolved symbols fail here and not at a later call. RTLD_LOCAL keeps each
     library's symbols out of the global scope, so every function is looked up through its own
     handle. */
  void* elf_lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  void* lib = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
  if (elf_lib == NULL || lib == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  /* Checks that every name is present, including those this program never calls. */
  for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); ++i) need(lib, names[i], kVersion);

  /* The ELF functions come from the other library and carry its own version tag. The casts must
     repeat the real signatures, as nothing checks them against the library. */
  QDPXELF* (*load)(const void*, uint32_t) = (QDPXELF * (*)(const void*, uint32_t)) need(elf_lib, "qdpxELFLoad", "QDPX_ELF_1.2.0");
  void (*elf_free)(QDPXELF*) = (void (*)(QDPXELF*))need(elf_lib, "qdpxELFFree", "QDPX_ELF_1.2.0");
  QDPXDbgList* (*alloc)(void) = (QDPXDbgList * (*)(void)) need(lib, "qdpxDbgAlloc", kVersion);
  void (*list_free)(QDPXDbgList*) = (void (*)(QDPXDbgList*))need(lib, "qdpxDbgFree", kVersion);
  QDPXELF* (*add)(QDPXDbgList*, QDPXELF*, uint16_t, uint16_t) =
      (QDPXELF * (*)(QDPXDbgList*, QDPXELF*, uint16_t, uint16_t)) need(lib, "qdpxDbgAdd", kVersion);
  void (*set_addr)(QDPXDbgList*, QDPXDbgID, const char*, uint32_t) =
      (void (*)(QDPXDbgList*, QDPXDbgID, const char*, uint32_t))need(lib, "qdpxDbgSetSectionAddr", kVersion);
  uint32_t (*get_addr)(QDPXDbgList*, QDPXDbgID, const char*) =
      (uint32_t(*)(QDPXDbgList*, QDPXDbgID, const char*))need(lib, "qdpxDbgGetSectionAddr", kVersion);
  /* From here on write and read name the library's functions and hide the system calls declared in
     unistd.h. */
  int (*write)(QDPXDbgList*, const char*) = (int (*)(QDPXDbgList*, const char*))need(lib, "qdpxDbgWrite", kVersion);
  QDPXDbgList* (*read)(const char*) = (QDPXDbgList * (*)(const char*)) need(lib, "qdpxDbgRead", kVersion);
  void (*version)(uint32_t*, uint32_t*, uint32_t*, const char**) =
      (void (*)(uint32_t*, uint32_t*, uint32_t*, const char**))need(lib, "qdpxDbgVersion", kVersion);

  uint32_t major = 0, minor = 0, patch = 0;
  const char* build = NULL;
  version(&major, &minor, &patch, &build);
  if (major != 1 || minor != 2 || patch != 0 || build == NULL || strcmp(build, "unknown") != 0) {
    fprintf(stderr, "version %u.%u.%u %s\n", major, minor, patch, build ? build : "(null)");
    return 1;
  }

  long size = 0;
  void* image = read_all(argv[3], &size);
  QDPXELF* elf = load(image, (uint32_t)size);
  QDPXDbgList* list = alloc();
  if (elf == NULL || list == NULL || add(list, elf, 4, 5) == NULL) return 1;
  /* Kind 1 is the one qdpxDbgAdd files an image under, so this names the entry just added as 4, 5. */
  QDPXDbgID id = {1, 4, 5};
  set_addr(list, id, ".local", 0x4000);
  char path[] = "/tmp/qdpx_debuginfo_dlvsym.XXXXXX";
  /* Replaces the X's in path and creates the file. Only the name is needed, since the library
     opens the path itself, so the descriptor is closed at once. */
  int fd = mkstemp(path);
  if (fd < 0) return 1;
  close(fd);
  int ok = write(list, path);
  QDPXDbgList* back = ok ? read(path) : NULL;
  /* Removed before the result is checked, so a failed round trip leaves no file behind either. */
  unlink(path);
  if (back == NULL || get_addr(back, id, ".local") != 0x4000) {
    fprintf(stderr, "round trip through the file failed\n");
    return 1;
  }
  list_free(back);
  list_free(list);
  elf_free(elf);
  /* The buffer goes last, after the handle that was loaded from it. */
  free(image);
  puts("ok");
  return 0;
}
