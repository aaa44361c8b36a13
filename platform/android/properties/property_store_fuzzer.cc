// Property names and values come from callers: whatever they are, a set
// either is refused or lands as one file directly in the store's root.
#include <android_properties/property_store.h>
#include <dirent.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace {

// A folder in the working folder (the build tree under ctest) holding
// only the store's root; emptied at start, since libFuzzer may end the
// process without running exit handlers.
std::string MakeSandboxFolder() {
  const std::string outer = "property_store_fuzzer.d";
  const std::string root = outer + "/root";
  if (mkdir(outer.c_str(), 0755) != 0 && errno != EEXIST) abort();
  if (mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) abort();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(root.c_str()), closedir);
  if (!dir) abort();
  while (struct dirent* e = readdir(dir.get())) {
    std::string name = e->d_name;
    if (name != "." && name != "..") unlink((root + "/" + name).c_str());
  }
  return outer;
}

// Number of entries of folder, "." and ".." excepted.
int CountEntries(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) abort();
  int n = 0;
  while (struct dirent* e = readdir(dir.get())) {
    std::string name = e->d_name;
    if (name != "." && name != "..") ++n;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string outer = MakeSandboxFolder();
  static const std::string root = outer + "/root";
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\0');
  std::string name = input.substr(0, split);
  std::string value = split == std::string::npos ? "" : input.substr(split + 1);

  qv_android::PropertyStore store(root);
  int rc = store.Set(name, value);
  if (rc == 0) {
    if (!qv_android::IsValidPropertyName(name)) abort();
    if (store.Get(name) != value) abort();
    if (unlink((root + "/" + name).c_str()) != 0) abort();
  }
  // Nothing but the root folder next to it, and nothing left inside it but
  // the store's own counter.
  if (CountEntries(outer) != 1 || CountEntries(root) > 1) abort();
  return 0;
}
