/*
 * Writes small values to the motor driver's nodes and to the result file, and prints how each
 * write went. Both write functions share WriteText: one appends decimal text, the other replaces
 * the file with a raw byte.
 */
#include "haptic_nodes.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include <android-base/file.h>
#include <android-base/unique_fd.h>

namespace haptic {
namespace {

constexpr int kDurationMs = 20000;

// False covers a failed open and an incomplete write alike, so callers print the same message for
// both.
bool WriteText(const char* path, int flags, const std::string& bytes) {
  android::base::unique_fd fd(open(path, flags | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (fd < 0) return false;
  return android::base::WriteFully(fd.get(), bytes.data(), bytes.size());
}

}  // namespace

int write_int_to_dev(const char* path, int value) {
  const std::string text = std::to_string(value);
  if (!WriteText(path, O_WRONLY | O_CREAT | O_APPEND, text)) {
    printf("open %s failed \n", path);
    return -1;
  }
  printf("write %s to %s\n", text.c_str(), path);
  return 0;
}

int write_int_to_file_by_bin(const char* path, int value) {
  // Only the low eight bits are kept; 2 is stored as the byte 0x02, not as the character '2'.
  const std::string byte(1, static_cast<char>(value));
  if (!WriteText(path, O_WRONLY | O_CREAT | O_TRUNC, byte)) {
    printf("open %s failed \n", path);
    return -1;
  }
  printf("write %d to %s\n", value, path);
  return 0;
}

int aw8622_shock_ctrl(int index) {
  if (index == 0) return write_int_to_dev(kActivateNode, 0);
  // Duration and index go first and a failure returns early, so the motor is not activated with
  // settings left from before. Index 7 writes 20000, 7 and 1.
  if (write_int_to_dev(kDurationNode, kDurationMs) != 0) return -1;
  if (write_int_to_dev(kIndexNode, index) != 0) return -1;
  return write_int_to_dev(kActivateNode, 1);
}

}  // namespace haptic
