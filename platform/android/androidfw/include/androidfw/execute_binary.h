// Running a program with an argument vector (never through a shell) and
// collecting its exit status and output: the part of the platform's
// resource framework library the framework's idmap creation uses.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace android::util {

struct ExecuteBinaryResult {
  int status;  // exit status; -1 when the program did not exit normally
  std::string stdout_str;
  std::string stderr_str;
};

// argv[0] is the program's path. nullopt when it could not be started.
std::optional<ExecuteBinaryResult> ExecuteBinary(const std::vector<std::string>& argv);

}  // namespace android::util
