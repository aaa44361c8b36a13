/* A plain-C client of the configuration library for the tests: finds every
 * function with dlvsym and runs the commands given, one result line each.
 *   qdpx_config_probe LIBRARY COMMAND...
 * Commands: u32:K, u64:K, str:K (the text), stroff:K (the text's offset
 * from key 0's text), size, query:N (bytes copied, then the copy in hex),
 * destroy, threads:N (N threads read their first key at once; then the
 * number of table fills the hardware-utility stand-in counted). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <inttypes.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void* lib;
static pthread_barrier_t start_line;
static uint32_t (*read_u32)(uint32_t);

static void* first_read(void* arg) {
  (void)arg;
  pthread_barrier_wait(&start_line);
  read_u32(1);
  return NULL;
}

/* Starts n threads that read their first key together; the fills counted. */
static long race(uint32_t n) {
  pthread_t threads[64];
  if (n == 0 || n > 64 || pthread_barrier_init(&start_line, NULL, n) != 0) return -1;
  for (uint32_t t = 0; t < n; ++t) pthread_create(&threads[t], NULL, first_read, NULL);
  for (uint32_t t = 0; t < n; ++t) pthread_join(threads[t], NULL);
  pthread_barrier_destroy(&start_line);
  void* hw = dlopen("libcorvexutils_v2.qrn.so", RTLD_NOW | RTLD_NOLOAD);
  uint32_t (*fills)(void) = hw ? (uint32_t(*)(void))dlsym(hw, "corvexFillCalls") : NULL;
  const long count = fills ? (long)fills() : -1;
  if (hw) dlclose(hw);
  return count;
}

static void* need(const char* name, const char* version) {
  void* p = dlvsym(lib, name, version);
  if (p == NULL) {
    printf("no %s@%s\n", name, version);
    exit(1);
  }
  return p;
}

int main(int argc, char** argv) {
  static const char* const names[] = {"cfgReadKeyU32", "cfgReadKeyU64",  "cfgReadKeyStr", "cfg_queryConfigSize",
                                      "cfg_queryConfig", "cfgDestroy", "cfgCreate", "isCfgInit",
                                      "checkKeyStrExist"};
  if (argc < 2) return 2;
  lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    printf("dlopen: %s\n", dlerror());
    return 1;
  }
  for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); ++i) need(names[i], "QDPX_CONFIG_QRN");
  need("cfgVersion", "QDPX_CONFIG_QRN_1.1.3");
  uint32_t (*u32)(uint32_t) = (uint32_t(*)(uint32_t))need("cfgReadKeyU32", "QDPX_CONFIG_QRN");
  uint64_t (*u64)(uint32_t) = (uint64_t(*)(uint32_t))need("cfgReadKeyU64", "QDPX_CONFIG_QRN");
  const char* (*str)(uint32_t) = (const char* (*)(uint32_t))need("cfgReadKeyStr", "QDPX_CONFIG_QRN");
  uint32_t (*size)(void) = (uint32_t(*)(void))need("cfg_queryConfigSize", "QDPX_CONFIG_QRN");
  uint32_t (*query)(void*, uint32_t) = (uint32_t(*)(void*, uint32_t))need("cfg_queryConfig", "QDPX_CONFIG_QRN");
  int (*destroy)(void) = (int (*)(void))need("cfgDestroy", "QDPX_CONFIG_QRN");
  read_u32 = u32;

  for (int i = 2; i < argc; ++i) {
    const char* cmd = argv[i];
    const char* colon = strchr(cmd, ':');
    const uint32_t arg = colon ? (uint32_t)strtoul(colon + 1, NULL, 0) : 0;
    if (strncmp(cmd, "u32:", 4) == 0) {
      printf("0x%" PRIx32 "\n", u32(arg));
    } else if (strncmp(cmd, "u64:", 4) == 0) {
      printf("0x%" PRIx64 "\n", u64(arg));
    } else if (strncmp(cmd, "str:", 4) == 0) {
      printf("[%s]\n", str(arg));
    } else if (strncmp(cmd, "stroff:", 7) == 0) {
      printf("%td\n", str(arg) - str(0));
    } else if (strcmp(cmd, "size") == 0) {
      printf("%" PRIu32 "\n", size());
    } else if (strncmp(cmd, "query:", 6) == 0) {
      unsigned char* buf = calloc(arg + 1, 1);
      const uint32_t n = query(buf, arg);
      printf("%" PRIu32 " ", n);
      for (uint32_t b = 0; b < n; ++b) printf("%02x", buf[b]);
      printf("\n");
      free(buf);
    } else if (strncmp(cmd, "threads:", 8) == 0) {
      printf("%ld\n", race(arg));
    } else if (strcmp(cmd, "destroy") == 0) {
      printf("%d\n", destroy());
    } else {
      printf("unknown command %s\n", cmd);
      return 2;
    }
  }
  return 0;
}
