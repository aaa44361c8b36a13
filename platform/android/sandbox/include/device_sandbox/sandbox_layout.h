// Where things live inside the device sandbox, shared by the launcher and
// the test fixture.
#pragma once

#include <string>
#include <vector>

namespace qv_android {

// Property store root and log file inside the sandbox (both on the /dev
// tmpfs, so each sandbox has its own).
inline constexpr char kSandboxPropertyRoot[] = "/dev/__properties__";
inline constexpr char kSandboxLogDir[] = "/dev/__log__";
inline constexpr char kSandboxLogFile[] = "/dev/__log__/main.log";

inline constexpr char kDefaultProcVersion[] =
    "Linux version 4.19.191-sandbox (build@device) (clang version 12.0.5) #1 SMP PREEMPT\n";

// The environment of programs run in the sandbox: the caller's, with the
// device's PATH and the property root and log file set. Each entry is
// "NAME=value".
std::vector<std::string> SandboxEnvironment(char** caller_environment);

}  // namespace qv_android
