// A normal world that stops in the middle of a file update, for tests that
// end the TEE there (the driver's setting NW_FILE_HOLD):
//   NW_FILE_HOLD=TEXT:N:COMMAND:WHEN
// From the N-th open (1 the first) of a path containing TEXT on, the first
// request of COMMAND (a command number of vfs_shm_request.h; the N-th open
// itself counts) is held: before the agent carries it out (WHEN "before"),
// or after, its answer not sent ("after"). The driver then writes
// "nw_driver: holding file request COMMAND WHEN" to standard error and
// answers no file request any more; the test ends the run. Without the
// setting, or with one that does not parse, nothing is held.
#pragma once

#include <stdint.h>

#include <string>

namespace nw {

class File_hold {
 public:
  enum When { NONE, BEFORE, AFTER };

  static File_hold from_setting();
  // For the request about to be served: whether, and when, it is held.
  When at(uint32_t command, std::string const &open_path);
  // Says so and never returns.
  [[noreturn]] static void hold(uint32_t command, When when);

 private:
  bool active_ = false;
  std::string text_;
  unsigned nth_open_ = 0, opens_ = 0;
  uint32_t command_ = 0;
  When when_ = NONE;
};

}  // namespace nw
