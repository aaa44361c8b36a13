/*
 * Starts a program with fork and execvp, reads its output through a pipe when asked to, and reaps
 * it with waitpid. RunProgram goes straight to Spawn and WaitFor, while both capture functions
 * share Capture and differ only in how it reads. Capture has to drop the parent's write end before
 * reading and close the read end before waiting, because otherwise parent and program could block
 * on each other.
 */
#include "factory_support/program_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <android-base/unique_fd.h>

namespace factory {
namespace {

using android::base::unique_fd;

// fgets keeps one byte for the terminator, so a longer line arrives in pieces of 255 bytes, each
// checked against size on its own.
constexpr size_t kLineSize = 256;

// The pointers refer to the strings in words, so the result must not outlive them. execvp finds
// the end of the list by the closing null.
std::vector<char*> Argv(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Retries when a signal interrupts the wait; another failure gives -1 in place of a wait status.
int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Forks and execs argv; out_fd (when valid) becomes the child's standard
// output and, with merge_stderr, its standard error.
pid_t Spawn(const std::vector<std::string>& words, int out_fd, bool merge_stderr) {
  if (words.empty()) return -1;
  std::vector<char*> argv = Argv(words);
  // Buffered text is written out first, so it comes before the program's own output.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (out_fd >= 0) {
    // The copy made by dup2 lacks the close-on-exec flag that pipe2 set, so it survives execvp.
    dup2(out_fd, STDOUT_FILENO);
    if (merge_stderr) dup2(out_fd, STDERR_FILENO);
    if (out_fd != STDOUT_FILENO && out_fd != STDERR_FILENO) close(out_fd);
  }
  execvp(argv[0], argv.data());
  // _exit skips the exit handlers and stdio buffers inherited from the parent.
  _exit(127);
}

std::optional<CapturedOutput> Capture(const std::vector<std::string>& argv, size_t size,
                                      bool merge_stderr, bool by_line) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  unique_fd read_end(fds[0]);
  unique_fd write_end(fds[1]);
  pid_t pid = Spawn(argv, write_end.get(), merge_stderr);
  if (pid < 0) return std::nullopt;
  // While the parent held a write end, the reads below would never see end of file.
  write_end.reset();

  CapturedOutput result;
  FILE* in = fdopen(read_end.release(), "r");
  if (in == nullptr) {
    result.status = WaitFor(pid);
    return result;
  }
  if (by_line) {
    char line[kLineSize];
    while (fgets(line, sizeof(line), in) != nullptr) {
      std::string_view piece(line);
      // With size 6, "ab\n" makes 3 bytes and "cd\n" would make 6, so the reading ends with 3.
      if (result.text.size() + piece.size() >= size) break;
      result.text.append(piece);
    }
  } else {
    // The text is sized to the full limit and then cut to what fread delivered, so a short output
    // leaves no padding.
    result.text.resize(size);
    size_t got = fread(result.text.data(), 1, size, in);
    result.text.resize(got);
  }
  fclose(in);  // a writer still going now sees a broken pipe, as with pclose
  result.status = WaitFor(pid);
  return result;
}

}  // namespace

std::optional<int> RunProgram(const std::vector<std::string>& argv) {
  pid_t pid = Spawn(argv, -1, false);
  if (pid < 0) return std::nullopt;
  return WaitFor(pid);
}

std::optional<CapturedOutput> CaptureProgram(const std::vector<std::string>& argv, size_t size,
                                             bool merge_stderr) {
  return Capture(argv, size, merge_stderr, true);
}

std::optional<CapturedOutput> CaptureProgramBytes(const std::vector<std::string>& argv,
                                                  size_t limit, bool merge_stderr) {
  return Capture(argv, limit, merge_stderr, false);
}

}  // namespace factory
