// Process queries from /proc.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <android-base/file.h>

#include "liboxd.h"

namespace {

bool ReadProcFile(int pid, const char* name, std::string* out) {
  std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  return android::base::ReadFileToString(path, out);
}

// Copies all or nothing: a 15-character text needs size 16 for its terminating NUL, and with less
// the call fails and leaves buf untouched.
bool CopyOut(const std::string& text, char* buf, size_t size) {
  if (buf == nullptr || size == 0 || text.size() >= size) return false;
  std::memcpy(buf, text.c_str(), text.size() + 1);
  return true;
}

std::string FirstArgument(int pid) {
  std::string cmdline;
  if (!ReadProcFile(pid, "cmdline", &cmdline)) return "";
  // Arguments in cmdline are separated by NUL bytes, so the cut leaves the first one; without a
  // NUL, find gives npos and the whole text stays.
  return cmdline.substr(0, cmdline.find('\0'));
}

std::string TaskName(int pid) {
  std::string comm;
  if (!ReadProcFile(pid, "comm", &comm)) return "";
  // The kernel ends comm with a newline, which would break the comparison in get_pid_by_name.
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

}  // namespace

extern "C" int oxu_get_process_name_by_pid(int pid, char* buf, size_t size) {
  if (pid <= 0) return -1;
  std::string name = TaskName(pid);
  if (name.empty() || !CopyOut(name, buf, size)) return -1;
  return static_cast<int>(name.size());
}

extern "C" int read_cmdline(int pid, char* buf, size_t size) {
  if (pid <= 0) return -1;
  std::string arg = FirstArgument(pid);
  if (arg.empty() || !CopyOut(arg, buf, size)) return -1;
  return 0;
}

extern "C" int get_pid_by_name(int* pid, const char* name) {
  if (pid == nullptr || name == nullptr || *name == '\0') return -1;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return -1;
  int found = -1;
  while (struct dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long candidate = std::strtol(entry->d_name, &end, 10);
    // Skips entries that are not purely a number, such as "self", which parses to 0.
    if (candidate <= 0 || *end != '\0') continue;
    int candidate_pid = static_cast<int>(candidate);
    // The kernel cuts the comm of an ordinary process to 15 characters, so a longer name can only
    // match through the first argument, which must be equal in full, path included.
    if (TaskName(candidate_pid) == name || FirstArgument(candidate_pid) == name) {
      found = candidate_pid;
      break;
    }
  }
  closedir(dir);
  if (found < 0) return -1;
  *pid = found;
  return 0;
}
