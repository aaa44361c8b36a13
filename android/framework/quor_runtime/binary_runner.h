// Runs a program with an argument vector (never through a shell) and
// collects its exit status and output.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quor_runtime {

struct ExecuteResult {
  int status;  // exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// argv[0] is the program's path. nullopt when it could not be started.
std::optional<ExecuteResult> ExecuteBinary(const std::vector<std::string>& argv);

}  // namespace quor_runtime
