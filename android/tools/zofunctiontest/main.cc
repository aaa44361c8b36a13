// zofunctiontest: the factory test application's command tool. One command
// word per run drives a piece of hardware or reads device state and prints
// a value or the verdict.
#include <string>
#include <vector>

#include "command_runner.h"
#include "commands.h"

int main(int argc, char** argv) {
  zofunctiontest::CommandRunner runner;
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = zofunctiontest::Dispatch(runner, args);
  fflush(stdout);
  return code;
}
