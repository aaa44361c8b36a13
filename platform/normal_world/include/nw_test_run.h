// For tests: runs a launcher configuration, waits until each named client
// task has ended, stops the remaining tasks (the services) and returns the
// clients' exit statuses (1000 + the signal for one that was killed, -1 when
// it could not be waited for).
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

inline std::vector<int> run_clients(std::string const &config, std::vector<std::string> const &clients,
                                    std::vector<std::string> const &services, std::string *error) {
  std::vector<int> status;
  L4Re::Host::Launcher l;
  if (!l.load(config, error) || !l.start(error)) return status;
  for (auto const &c : clients) {
    L4Re::Host::Task_process::Exit how;
    auto *t = l.task(c);
    if (!t || t->wait(-1, &how) != 0)
      status.push_back(-1);
    else
      status.push_back(how.exited ? how.status : 1000 + how.signal);
  }
  for (auto const &s : services)
    if (auto *t = l.task(s)) t->kill(SIGKILL);
  l.wait_all();
  return status;
}

// One client task named "peer".
inline int run_peer(std::string const &config, std::vector<std::string> const &services, std::string *error) {
  auto st = run_clients(config, {"peer"}, services, error);
  return st.empty() ? -1 : st[0];
}

}  // namespace nw_test
