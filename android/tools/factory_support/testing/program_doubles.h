// Stand-ins for the outside programs the factory tools start by name. Each
// is a small script on the sandbox's PATH (/system/bin) that records its
// command line in one call log and then runs a body the test chooses.
#pragma once

#include <string>
#include <vector>

#include <device_sandbox/device_sandbox.h>

namespace factory_testing {

inline constexpr char kCallLog[] = "/data/local/tmp/program_calls.log";

// Installs /system/bin/<name> in the sandbox. body is shell text run after
// the call is recorded ("$@" are the arguments); empty: exits 0.
bool InstallDouble(const qv_android::DeviceSandbox& box, const std::string& name,
                   const std::string& body = "");

// The recorded calls, one "name arg arg..." line each, in order.
std::vector<std::string> Calls(const qv_android::DeviceSandbox& box);

// Creates a file inside the sandbox, with its parent folders.
bool WriteDeviceFile(const qv_android::DeviceSandbox& box, const std::string& inside,
                     const std::string& content);

}  // namespace factory_testing
