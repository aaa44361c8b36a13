/*
 * Writes generated shell scripts into the sandbox's /system/bin and reads back the log they append
 * to. InstallDouble and WriteDeviceFile prepare a run, and Calls splits the shared log into lines
 * after it.
 */
#include "program_doubles.h"

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

namespace factory_testing {

bool InstallDouble(const qv_android::DeviceSandbox& box, const std::string& name,
                   const std::string& body) {
  // The braces send the whole record through one redirection: tinymix called with a and b logs
  // "tinymix a b". The name sits inside single quotes, so it must not contain one.
  std::string script = "#!/bin/sh\n{ printf '%s' '" + name +
                       "'; for a in \"$@\"; do printf ' %s' \"$a\"; done; echo; } >> " + kCallLog +
                       "\n" + body + "\n";
  const std::string path = "/system/bin/" + name;
  // Starting the script by name needs its execute bits.
  return WriteDeviceFile(box, path, script) && chmod(box.HostPath(path).c_str(), 0755) == 0;
}

std::vector<std::string> Calls(const qv_android::DeviceSandbox& box) {
  std::string text;
  std::vector<std::string> calls;
  // A log that cannot be read counts as no calls.
  if (!box.ReadFile(kCallLog, &text)) return calls;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}

bool WriteDeviceFile(const qv_android::DeviceSandbox& box, const std::string& inside,
                     const std::string& content) {
  std::error_code error;
  std::filesystem::create_directories(
      std::filesystem::path(box.HostPath(inside)).parent_path(), error);
  return !error && box.WriteFile(inside, content);
}

}  // namespace factory_testing
