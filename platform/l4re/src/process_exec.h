// Running a task's program: natively, or through the emulator named by
// L4RE_EXEC_WRAPPER (told argv[0] with "-0"), from a path or from a
// dataspace's descriptor.
#pragma once

#include <l4/sys/types.h>

#include <string>
#include <vector>

#include "fd.h"

namespace l4host {

struct Exec_plan {
  std::string path;       // what execve runs (unused when exec_fd is set)
  int exec_fd = -1;       // run this descriptor natively (fexecve)
  int keep_fd = -1;       // descriptor the emulator opens: must survive exec
  std::vector<std::string> argv;
  // The program cannot be run (found missing before the emulator would
  // start and only then fail): an errno value.
  int error = 0;
};

// program_fd >= 0: the program is that descriptor, program is only shown.
Exec_plan plan_exec(std::string const &program, int program_fd, std::vector<std::string> const &args);
// Replaces the process image. Only calls that are safe after fork. Returns
// the errno of the failure.
int run_plan(Exec_plan const &plan, char *const *argv, char *const *envp);

// A descriptor that holds the program in a dataspace from its start (the
// dataspace's own, or a copy), or null with *err set.
Shared_fd dataspace_program(l4_cap_idx_t ds, int *err);

// This process's environment without the settings a starter hands over
// (capabilities, layout, stack, auxiliary block, exit note, boot flags and
// policy word): a new task gets its own.
std::vector<std::string> environment_for_task();

}  // namespace l4host
