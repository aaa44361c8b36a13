/*
 * Parses NW_FILE_HOLD into a File_hold, whose at() counts matching opens and picks the request to
 * stop at; hold() then does the stopping. at() must see the requests in order, once each, or the
 * count is wrong.
 */
#include "file_hold_setting.h"

#include <unistd.h>
#include <vfs_shm_request.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace nw {

File_hold File_hold::from_setting() {
  File_hold h;
  char const *setting = std::getenv("NW_FILE_HOLD");
  if (!setting) return h;
  std::istringstream in(setting);
  std::string text, nth, command, when;
  if (!std::getline(in, text, ':') || !std::getline(in, nth, ':') || !std::getline(in, command, ':') ||
      !std::getline(in, when) || text.empty())
    return h;
  char *end = nullptr;
  unsigned long n = std::strtoul(nth.c_str(), &end, 10);
  // Trailing characters as in "2x" are refused, and an empty field parses to 0 and is refused too.
  if (*end || n == 0) return h;
  unsigned long c = std::strtoul(command.c_str(), &end, 10);
  if (*end || c == 0) return h;
  if (when != "before" && when != "after") return h;
  h.active_ = true;
  h.text_ = text;
  h.nth_open_ = unsigned(n);
  h.command_ = uint32_t(c);
  h.when_ = when == "before" ? BEFORE : AFTER;
  return h;
}

File_hold::When File_hold::at(uint32_t command, std::string const &open_path) {
  if (!active_) return NONE;
  // Counted before the comparison, so with N 2 and the open command the second matching open is
  // itself held.
  if (command == VFS_CMD_OPEN && open_path.find(text_) != std::string::npos) ++opens_;
  if (opens_ < nth_open_ || command != command_) return NONE;
  // Only one request is ever picked.
  active_ = false;
  return when_;
}

void File_hold::hold(uint32_t command, When when) {
  std::fprintf(stderr, "nw_driver: holding file request %u %s\n", command, when == BEFORE ? "before" : "after");
  std::fflush(stderr);
  // pause() returns after a handled signal, hence the loop.
  for (;;) pause();
}

}  // namespace nw
