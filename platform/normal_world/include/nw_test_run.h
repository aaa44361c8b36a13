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
  // The launcher serves the tasks' parent gates and the start-up phases
  // while it waits; once every client has ended the services are stopped.
  size_t left = 0;
  for (auto const &c : clients)
    if (l.task(c)) ++left;
  auto stop_services = [&] {
    for (auto const &s : services)
      if (auto *t = l.task(s)) t->kill(SIGKILL);
  };
  if (left == 0) stop_services();
  auto results = l.wait_all([&](L4Re::Host::Launcher::Result const &r) {
    for (auto const &c : clients)
      if (c == r.task && --left == 0) stop_services();
  });
  for (auto const &c : clients) {
    int st = -1;
    for (auto const &r : results)
      if (r.task == c) st = r.process.exited ? r.process.status : r.process.signal ? 1000 + r.process.signal : -1;
    status.push_back(st);
  }
  return status;
}

// One client task of the given name.
inline int run_peer_named(std::string const &config, std::string const &name,
                          std::vector<std::string> const &services, std::string *error) {
  auto st = run_clients(config, {name}, services, error);
  return st.empty() ? -1 : st[0];
}

// One client task named "peer".
inline int run_peer(std::string const &config, std::vector<std::string> const &services, std::string *error) {
  auto st = run_clients(config, {"peer"}, services, error);
  return st.empty() ? -1 : st[0];
}

}  // namespace nw_test
