// Collects the Android log lines of a process in a file shared by many
// processes. Loading the library installs the capture when QV_LOG_FILE names
// a file; without it Debian's liblog keeps writing to stderr.
#pragma once

namespace qv_android {

inline constexpr char kLogFileEnv[] = "QV_LOG_FILE";

// Sends this process's log lines to path from now on (appended, created
// 0644 when missing) and lets every priority through. 0 on success, or a
// negative errno when the file cannot be opened (the old target stays).
int CaptureLogTo(const char* path);

}  // namespace qv_android
