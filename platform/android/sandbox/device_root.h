// Builds the fake device root of the sandbox in the caller's (new, private)
// mount namespace.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qv_android {

struct HostBind {
  std::string host;    // existing file or directory on the host
  std::string inside;  // absolute path inside the sandbox
};

struct DeviceRootPlan {
  std::vector<HostBind> binds;  // bound read-only
  std::string proc_version;     // text of the fake /proc/version
  std::string selinux_enforce;  // content of /sys/fs/selinux/enforce; empty: no file
  std::vector<std::pair<std::string, std::string>> properties;  // preset
};

// Mounts the root on mount_point (a directory whose host content it hides in
// this namespace) and fills it: read-only binds of the host's system
// folders, /proc with the fake version, tmpfs device folders, /dev, /sys and
// the binds of plan. False with a message on the first failure.
bool BuildDeviceRoot(const DeviceRootPlan& plan, const std::string& mount_point,
                     std::string* error);

// Brings up lo in the caller's network namespace.
bool BringUpLoopback(std::string* error);

}  // namespace qv_android
