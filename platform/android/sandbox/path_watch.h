// Waiting on the file system without polling: inotify on the nearest
// existing folder of a path.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace qv_android {

// Returns as soon as done() is true; checks it again after each change in
// the folder that holds path (or its nearest existing ancestor). False when
// timeout passes first.
bool WaitForPathChange(const std::string& path, const std::function<bool()>& done,
                       std::chrono::milliseconds timeout);

}  // namespace qv_android
