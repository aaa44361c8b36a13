/*
 * Small readers of /proc text files that report failure through a return value: nullopt,
 * kUnknownOomAdj or "N/A". GetPidOomadj builds on ReadDecimalFile and adds the range check.
 */
#include "proc_stats.h"

#include <cstring>

#include <android-base/file.h>
#include <android-base/parseint.h>
#include <android-base/strings.h>
#include <log/log.h>

namespace vigil {

std::optional<int64_t> ReadDecimalFile(const std::string& path) {
  std::string text;
  int64_t value = 0;
  // ParseInt takes the text only if all of it is a number, so Trim must first remove the newline:
  // "4096\n" gives 4096.
  if (!android::base::ReadFileToString(path, &text) ||
      !android::base::ParseInt(android::base::Trim(text), &value)) {
    __android_log_print(ANDROID_LOG_ERROR, kMemoryTag, "Failed to read %s \n", path.c_str());
    return std::nullopt;
  }
  return value;
}

int GetPidOomadj(int pid) {
  const std::optional<int64_t> value =
      ReadDecimalFile("/proc/" + std::to_string(pid) + "/oom_score_adj");
  if (!value) return kUnknownOomAdj;
  if (*value < -1000 || *value > 1000) {
    __android_log_print(ANDROID_LOG_ERROR, kMemoryTag, "unknown oomadj reset to %d \n",
                        kUnknownOomAdj);
    return kUnknownOomAdj;
  }
  return static_cast<int>(*value);
}

// An empty cmdline, as kernel threads have, gives an empty name; "N/A" means the read failed.
std::string GetProcessComm(int pid) {
  std::string text;
  if (!android::base::ReadFileToString("/proc/" + std::to_string(pid) + "/cmdline", &text)) {
    return "N/A";
  }
  // The first line; the arguments stay separated by zero bytes, so the name
  // ends at the first of them.
  text = text.substr(0, text.find('\n'));
  return std::string(text.c_str());
}

std::optional<int> ParsePidName(const char* name) {
  int pid = 0;
  if (!android::base::ParseInt(name, &pid) || pid == 0) return std::nullopt;
  return pid;
}

}  // namespace vigil
