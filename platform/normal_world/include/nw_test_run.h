// For tests: runs a launcher configuration whose client task is named
// "peer", waits until that task ends, stops every other task and returns the
// peer's exit status (1000 + the signal when it was killed).
#pragma once

#include <l4/host/launcher.h>
#include <signal.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace nw_test {

// Tasks under qemu-arm start their children through the same emulator.
inline void use_emulator(char const *emulator) {
  if (emulator && *emulator) setenv("L4RE_EXEC_WRAPPER", emulator, 1);
}

inline int run_peer(std::string const &config, std::vector<std::string> const &services, std::string *error) {
  L4Re::Host::Launcher l;
  if (!l.load(config, error) || !l.start(error)) return -1;
  L4Re::Host::Task_process::Exit how;
  int w = l.task("peer")->wait(-1, &how);
  for (auto const &s : services)
    if (auto *t = l.task(s)) t->kill(SIGKILL);
  l.wait_all();
  if (w != 0) return -1;
  return how.exited ? how.status : 1000 + how.signal;
}

}  // namespace nw_test
