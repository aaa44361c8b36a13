// Test double of the platform's idmap2, installed as /system/bin/idmap2 in
// the device sandbox. Records its arguments, one a line, in
// /data/local/tmp/idmap2.args, then answers as IDMAP2_DOUBLE asks:
// "fail" exits 1 with a message on stderr; anything else prints two idmap
// paths, the last without a newline and with a byte that is not UTF-8.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  FILE* record = std::fopen("/data/local/tmp/idmap2.args", "w");
  if (record == nullptr) return 2;
  for (int i = 0; i < argc; ++i) std::fprintf(record, "%s\n", argv[i]);
  std::fclose(record);
  const char* mode = std::getenv("IDMAP2_DOUBLE");
  if (mode != nullptr && std::strcmp(mode, "fail") == 0) {
    std::fputs("overlay not found", stderr);
    return 1;
  }
  std::fputs("/data/resource-cache/product@overlay@A.apk@idmap\n"
             "/data/resource-cache/product@overlay@B\xff.apk@idmap",
             stdout);
  return 0;
}
