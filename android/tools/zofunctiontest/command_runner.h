// Runs the outside programs of one command word and keeps the wait status
// of the last one: the verdict is "pass" when that program exited 0.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zofunctiontest {

class CommandRunner {
 public:
  // Runs argv (no shell) and waits for it.
  void Run(const std::vector<std::string>& argv);
  // Runs argv and returns what it printed (see CaptureProgram for the
  // line and size rules); empty when it could not be started.
  std::string ShellOut(const std::vector<std::string>& argv, size_t size = kOutputSize);
  // Runs a fixed pipeline or redirection of this program's own text through
  // the shell; never pass text from the command line here.
  std::string ShellOutFixed(const char* pipeline, size_t size = kOutputSize);
  void RunFixed(const char* command);

  // A node written directly counts as a command that exited 0 or 1.
  void RecordNodeWrite(bool ok) { last_status_ = ok ? 0 : 1 << 8; }

  // "pass" or "fail" from the last status; Print puts it on stdout.
  const char* Verdict() const;
  void PrintVerdict() const;
  int last_status() const { return last_status_; }

  static constexpr size_t kOutputSize = 4096;

 private:
  std::string Capture(const std::vector<std::string>& argv, const std::string& shown, size_t size);

  int last_status_ = 0;
};

// Sleeps for the device's own pacing (screen wake-up, recorder start...).
void PauseMs(unsigned ms);

// Prints program output or node text as a line (adds the newline only when
// the text lacks one).
void PrintText(std::string_view text);

}  // namespace zofunctiontest
