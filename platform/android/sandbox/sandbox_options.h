// The launcher's command line.
#pragma once

#include <string>
#include <vector>

#include "device_root.h"

namespace qv_android {

struct SandboxOptions {
  DeviceRootPlan root;
  bool hold = false;          // no command: keep the sandbox until stdin ends
  int ready_fd = -1;          // written "ready\n" and closed once the sandbox is up
  std::vector<std::string> command;
};

// Parses argv (without the program name). False with a message on bad use;
// false with an empty message when the usage was asked for (--help, -h).
bool ParseSandboxOptions(const std::vector<std::string>& args, SandboxOptions* options,
                         std::string* error);

extern const char kSandboxUsage[];

}  // namespace qv_android
