/*
 * Runs a program with its stdout and stderr redirected into two pipes and gathers what it wrote
 * along with its exit status. ExecuteBinary creates the pipes and spawns the child, Collect drains
 * them, and only then is the child reaped. That order matters because a child blocked on a full
 * pipe would never exit.
 */
#include "androidfw/execute_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <android-base/unique_fd.h>

#include <cerrno>

extern char** environ;

namespace android::util {
namespace {

bool MakePipe(android::base::unique_fd* read_end, android::base::unique_fd* write_end) {
  int fds[2];
  // Close-on-exec keeps these ends out of the spawned program; the dup2 copies made at spawn time
  // lack the flag and survive.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end->reset(fds[0]);
  write_end->reset(fds[1]);
  return true;
}

// Drains both pipes until the program closes them.
void Collect(android::base::unique_fd out_fd, android::base::unique_fd err_fd, std::string* out,
             std::string* err) {
  pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
  std::string* sinks[2] = {out, err};
  int open_count = 2;
  char buffer[4096];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
      if (n < 0 && errno == EINTR) continue;
      // Zero is end of file and a negative count a real error. Either way the slot becomes -1,
      // which poll ignores, so the other pipe can still be drained.
      if (n <= 0) {
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      sinks[i]->append(buffer, static_cast<size_t>(n));
    }
  }
}

}  // namespace

std::optional<ExecuteBinaryResult> ExecuteBinary(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  android::base::unique_fd out_read, out_write, err_read, err_write;
  if (!MakePipe(&out_read, &out_write) || !MakePipe(&err_read, &err_write)) return std::nullopt;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends must be closed before Collect, or the pipes would never report end of
  // file and the loop would hang.
  out_write.reset();
  err_write.reset();
  if (spawned != 0) return std::nullopt;

  ExecuteBinaryResult result{-1, {}, {}};
  Collect(std::move(out_read), std::move(err_read), &result.stdout_str, &result.stderr_str);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  // A child killed by a signal skips this and keeps the initial -1.
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

}  // namespace android::util
