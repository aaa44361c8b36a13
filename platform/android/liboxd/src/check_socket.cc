// Peer checks: the executable path of a process and its SELinux context.
#include <unistd.h>

#include <climits>
#include <string>

#include <android-base/file.h>

#include "liboxd.h"

namespace {

bool ExecutableStartsWith(int pid, const char* prefix) {
  std::string exe;
  if (!android::base::Readlink("/proc/" + std::to_string(pid) + "/exe", &exe)) return false;
  std::string want(prefix);
  if (exe.compare(0, want.size(), want) != 0) return false;
  // "/system" must not match "/systemx/...": the prefix ends at a folder.
  return exe.size() == want.size() || want.back() == '/' || exe[want.size()] == '/';
}

bool ContextIs(int pid, const char* context) {
  std::string current;
  if (!android::base::ReadFileToString("/proc/" + std::to_string(pid) + "/attr/current",
                                       &current)) {
    return false;
  }
  while (!current.empty() && (current.back() == '\0' || current.back() == '\n')) {
    current.pop_back();
  }
  return current == context;
}

}  // namespace

extern "C" int check_socket(int pid, const char* path_prefix, const char* context) {
  if (pid <= 0 || (path_prefix == nullptr && context == nullptr)) return 0;
  if (path_prefix != nullptr && !ExecutableStartsWith(pid, path_prefix)) return 0;
  if (context != nullptr && !ContextIs(pid, context)) return 0;
  return 1;
}
