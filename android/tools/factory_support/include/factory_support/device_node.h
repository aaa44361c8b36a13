// Device nodes as the factory tools reach them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace factory {

// The path under which a device node is opened. On a device this is the
// path itself. On a host build /proc holds the host kernel's entries, not
// the device's (/proc/mv, /proc/tp_lockdown_info...), so when
// QV_DEVICE_PROC names a folder, paths under /proc/ are taken from there.
std::string DevicePath(std::string_view path);

enum class NodeError { kNone, kOpen, kRead };

// The content of a node (its first limit bytes), or nullopt when it cannot
// be opened or read; error (when given) tells which.
std::optional<std::string> ReadNode(std::string_view path, size_t limit = 4096,
                                    NodeError* error = nullptr);

// Writes text to a node (truncating it); false when it cannot be written.
bool WriteNode(std::string_view path, std::string_view text);

// Whether text is a decimal integer (an optional '-' and 1 to 18 digits).
bool IsDecimalInteger(std::string_view text);

// The blank-separated words of a text (blanks, tabs and newlines; no empty
// words).
std::vector<std::string> Words(std::string_view text);

}  // namespace factory
