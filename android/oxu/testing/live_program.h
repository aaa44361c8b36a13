// A program the test starts and that lives until the test ends it: started
// with arguments, ready once it has written "ready\n" to its stdout.
#ifndef OXU_TESTING_LIVE_PROGRAM_H_
#define OXU_TESTING_LIVE_PROGRAM_H_

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace oxu_test {

class LiveProgram {
 public:
  LiveProgram(const std::string& program, const std::vector<std::string>& args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      std::vector<char*> argv = {const_cast<char*>(program.c_str())};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    char ready[6];
    size_t got = 0;
    while (got < sizeof(ready)) {
      ssize_t n = read(out[0], ready + got, sizeof(ready) - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    close(out[0]);
    ready_ = got == sizeof(ready) && std::string(ready, got) == "ready\n";
  }
  ~LiveProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  LiveProgram(const LiveProgram&) = delete;
  LiveProgram& operator=(const LiveProgram&) = delete;

  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace oxu_test

#endif  // OXU_TESTING_LIVE_PROGRAM_H_
