// Text writers of the register, stack and maps snapshots that the daemon
// receives from a reporting client.
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "liboxd.h"

// The writers below read these shared objects without a lock, so they must not be refilled while a
// dump is being written.
struct oxu_userstack_info userstack_info;
struct oxu_userthread_reg userthread_reg;
int32_t RegLength;
struct oxu_usersmaps_info usersmaps_info;

namespace {

bool WriteString(int fd, const std::string& text) {
  return fop_safe_write(fd, text.data(), text.size()) >= 0;
}

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
  // Longer output is cut at 255 characters, so callers format a short piece at a time and join the
  // pieces.
  char line[256];
  va_list args;
  va_start(args, fmt);
  vsnprintf(line, sizeof(line), fmt, args);
  va_end(args);
  return line;
}

}  // namespace

extern "C" void dump_registers64(const uint64_t* regs, int fd) {
  // regs must hold at least 34 values; the length cannot be checked here.
  if (regs == nullptr || fd < 0) return;
  std::string text;
  // Four registers to a line. x30 does not end a line (30 % 4 is 2), so the text after the loop
  // starts with its own newline.
  for (int i = 0; i < 31; ++i) {
    text += Format("x%-2d %016" PRIx64 "%s", i, regs[i], (i % 4 == 3) ? "\n" : "  ");
  }
  text += Format("\nsp  %016" PRIx64 "  pc  %016" PRIx64 "  pst %016" PRIx64 "\n", regs[31],
                 regs[32], regs[33]);
  WriteString(fd, text);
}

// The registers the client sent (RegLength bytes after the thread id), then
// the stack bytes as 16-byte hex rows.
extern "C" int dumpUserSpaceRegStackInfo2File(int fd) {
  if (fd < 0) return -1;
  std::string text = Format("userspace reg tid:%u\n", userthread_reg.tid);
  // RegLength counts four bytes besides the registers. Values of 4 or less, negative ones
  // included, give no registers instead of a huge unsigned size; 276 gives 272 bytes, or 34 words.
  size_t reg_bytes = RegLength > 4 ? static_cast<size_t>(RegLength) - 4 : 0;
  // Capped at the 38 registers the array holds; a trailing part of a word is dropped.
  size_t words = std::min(reg_bytes / 8, sizeof(userthread_reg.regs) / 8);
  for (size_t i = 0; i < words; ++i) {
    text += Format("r%-2zu %016" PRIx64 "%s", i, userthread_reg.regs[i], (i % 4 == 3) ? "\n" : "  ");
  }
  // The stored length is capped at the buffer size, so the loops cannot read past stack.
  size_t length = std::min<size_t>(userstack_info.length, sizeof(userstack_info.stack));
  text += Format("\nuserspace stack tid:%u length:%zu\n", userstack_info.tid, length);
  for (size_t row = 0; row < length; row += 16) {
    text += Format("%08zx:", row);
    // The last row may be short: a length of 20 gives rows of 16 and 4 bytes.
    for (size_t i = row; i < std::min(row + 16, length); ++i) {
      text += Format(" %02x", userstack_info.stack[i]);
    }
    text += "\n";
  }
  return WriteString(fd, text) ? 0 : -1;
}

extern "C" int dumpUserMapsInfo2File(int fd) {
  if (fd < 0) return -1;
  size_t length = std::min<size_t>(usersmaps_info.length, sizeof(usersmaps_info.maps));
  // The text ends at the first NUL or at the capped length, so maps needs no terminator.
  length = strnlen(usersmaps_info.maps, length);
  std::string text(usersmaps_info.maps, length);
  if (!text.empty() && text.back() != '\n') text += '\n';
  return WriteString(fd, text) ? 0 : -1;
}
