/*
 * Reads and writes small device files whole and offers two text helpers for their contents. Both
 * file functions pass their path through the same mapping, so a redirected proc folder applies to
 * reading and writing alike.
 */
#include "factory_support/device_node.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <android-base/file.h>
#include <android-base/unique_fd.h>

namespace factory {

std::string DevicePath(std::string_view path) {
#ifndef __ANDROID__
  constexpr std::string_view kProc = "/proc/";
  const char* root = getenv("QV_DEVICE_PROC");
  // With the root "/vendor/devproc", "/proc/mv" becomes "/vendor/devproc/mv"; paths outside /proc/
  // pass unchanged.
  if (root != nullptr && *root != '\0' && path.substr(0, kProc.size()) == kProc) {
    return std::string(root) + "/" + std::string(path.substr(kProc.size()));
  }
#endif
  return std::string(path);
}

std::optional<std::string> ReadNode(std::string_view path, size_t limit, NodeError* error) {
  NodeError ignored;
  if (error == nullptr) error = &ignored;
  *error = NodeError::kOpen;
  android::base::unique_fd fd(
      open(DevicePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd < 0) return std::nullopt;
  *error = NodeError::kRead;
  std::string text(limit, '\0');
  size_t total = 0;
  // A single read may return less than asked, so reading goes on until the limit or the end of the
  // file.
  while (total < limit) {
    ssize_t got = TEMP_FAILURE_RETRY(read(fd.get(), text.data() + total, limit - total));
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  // Cuts the zero padding down to the bytes received; an empty file gives an empty string, not
  // nullopt.
  text.resize(total);
  *error = NodeError::kNone;
  return text;
}

bool WriteNode(std::string_view path, std::string_view text) {
  android::base::unique_fd fd(open(DevicePath(path).c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  return fd >= 0 && android::base::WriteFully(fd.get(), text.data(), text.size());
}

bool IsDecimalInteger(std::string_view text) {
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  // Eighteen digits fit in a signed 64-bit integer, and a lone minus sign is refused as empty.
  if (text.empty() || text.size() > 18) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  size_t at = 0;
  // Runs of separators yield no empty words: " a  b\n" gives "a" and "b".
  while ((at = text.find_first_not_of(" \t\n", at)) != std::string_view::npos) {
    size_t end = text.find_first_of(" \t\n", at);
    if (end == std::string_view::npos) end = text.size();
    words.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

}  // namespace factory
