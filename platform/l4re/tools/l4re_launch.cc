// Starts the tasks a configuration file describes, as the init task would,
// and reports how each one ended and each step of the start-up phases.
// Exit status 0 when every task ended through exit, 1 when one was killed,
// 2 on a bad configuration or start, 3 when the start-up phases failed.
#include <l4/host/launcher.h>
#include <l4/host/phys_mem.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CONFIG\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "l4re_launch: cannot read %s\n", argv[1]);
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  // One simulated physical memory for the whole run, unless the starter
  // made it already.
  if (!getenv("L4RE_PHYS_MEM")) L4Re::Host::phys_mem_create();
  L4Re::Host::Launcher launcher;
  launcher.on_phase([](std::string const &line) {
    std::printf("init: %s\n", line.c_str());
    std::fflush(stdout);
  });
  std::string error;
  if (!launcher.load(text.str(), &error) || !launcher.start(&error)) {
    std::fprintf(stderr, "l4re_launch: %s\n", error.c_str());
    return 2;
  }
  int rc = 0;
  // Each task is reported as it ends.
  launcher.wait_all([&rc](L4Re::Host::Launcher::Result const &r) {
    if (r.signalled_exit) {
      std::printf("task %s exited with value 0x%x\n", r.task.c_str(), r.exit_value);
    } else if (r.process.exited) {
      std::printf("task %s ended with status %d\n", r.task.c_str(), r.process.status);
    } else {
      std::printf("task %s killed by signal %d\n", r.task.c_str(), r.process.signal);
      rc = 1;
    }
    std::fflush(stdout);
  });
  if (rc == 0 && launcher.startup_failed()) rc = 3;
  return rc;
}
