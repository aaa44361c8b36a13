// Runs outside programs as argument lists with execvp: no shell ever sees
// the words, so text from a command line cannot change what is run.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace factory {

// Runs argv and waits for it. Returns its wait status, or nullopt when it
// could not be started (fork failed). A program that cannot be exec'd
// exits 127, as a shell would.
std::optional<int> RunProgram(const std::vector<std::string>& argv);

struct CapturedOutput {
  std::string text;
  int status = 0;  // wait status of the program
};

// Runs argv with its standard output (and, with merge_stderr, its standard
// error) on a pipe. Lines of at most 256 bytes are appended while the total
// stays below size; the first line that would reach it ends the reading.
// The program is then waited for. nullopt when it could not be started.
std::optional<CapturedOutput> CaptureProgram(const std::vector<std::string>& argv, size_t size,
                                             bool merge_stderr = false);

// Like CaptureProgram, but reads raw bytes up to limit (not line by line).
std::optional<CapturedOutput> CaptureProgramBytes(const std::vector<std::string>& argv,
                                                  size_t limit, bool merge_stderr);

}  // namespace factory
