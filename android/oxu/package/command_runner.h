// Runs outside programs for the packages: always an argument list (never a
// shell), output into a file of the package or the null device, and an
// optional time limit so that a hanging program cannot stall a worker.
#ifndef OXU_COMMAND_RUNNER_H_
#define OXU_COMMAND_RUNNER_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>

// The command and at most this many further arguments are passed on.
inline constexpr size_t kMaxCommandArguments = 99;

// Runs argv[0] (looked up through PATH) with argv[1..] and its output in
// output_path (created with mode 0644 less the umask, owner 1000; empty = the null device).
// With timeout_seconds > 0 a program that outlives the limit is signalled
// (see oxd_command_timeout_signal). 0 once the program ended or its time ran
// out, also when it could not be executed; the error number when no child
// could be started.
int copy_process(const std::vector<std::string>& argv, const std::string& output_path,
                 int timeout_seconds);

// The runner's output file "<folder>/<name>": created or truncated,
// write-only, mode 0644 less the process's umask, owner and group 1000. -1 on failure.
int ds_open(const std::string& folder, const std::string& name);

// A started child and its time limit, counted from construction. Wait()
// returns once the child ended or, when the limit ran out first, after
// signalling it; a child that was killed outright is reaped, one asked to
// stop (SIGUSR1) is not waited for again.
class ChildUnderLimit {
 public:
  ChildUnderLimit(pid_t pid, int timeout_seconds);
  // Milliseconds left for poll(2); -1 without a limit, 0 once it ran out.
  int RemainingMs() const;
  // Signals the child now, as when its time runs out.
  void Expire();
  // True when the time ran out (here or through Expire).
  bool Wait();

 private:
  pid_t pid_;
  int timeout_seconds_;
  int64_t deadline_ms_ = 0;
  bool expired_ = false;
  bool reaped_ = false;
};

// The signal for a child that outlived its limit: SIGUSR1 for a dumpstate
// program (it writes what it has and ends), SIGKILL for any other.
int oxd_command_timeout_signal(pid_t pid);

// A command made ready before fork: the daemon has threads, so a forked
// child may not allocate or log (a lock another thread held at fork time
// stays held). The argument list (the command plus at most
// kMaxCommandArguments) and the pipe that reports a failed exec are made
// here; the child only duplicates descriptors, resets signals and executes.
class PreparedCommand {
 public:
  explicit PreparedCommand(const std::vector<std::string>& argv);
  PreparedCommand(const PreparedCommand&) = delete;
  PreparedCommand& operator=(const PreparedCommand&) = delete;

  // In the forked child: standard output and error on out_fd (-1: the
  // null device), default signals, then exec. Never returns; exits with
  // status 1 when the program cannot be executed.
  [[noreturn]] void Exec(int out_fd);
  // In the parent, after fork: logs what was run, and the exec's error
  // when the child could not execute it (waiting at most timeout_ms).
  void ReportStart(const char* function, int timeout_ms);

 private:
  std::vector<std::string> strings_;
  std::vector<char*> argv_;
  android::base::unique_fd error_read_;
  android::base::unique_fd error_write_;
  int null_fd_ = -1;
};

#endif  // OXU_COMMAND_RUNNER_H_
