/*
 * Starts outside programs, either directly from an argument list or through "sh -c" for fixed
 * text, and logs each command first. Every path stores the wait status in one shared field, from
 * which the verdict is later derived. A program that could not be started leaves that field as it
 * was, so the verdict then still describes the command before it.
 */
#include "command_runner.h"

#include <stdio.h>
#include <sys/wait.h>
#include <time.h>

#include <android-base/strings.h>
#include <log/log.h>

#include "factory_support/program_runner.h"

#undef LOG_TAG
#define LOG_TAG "zofunctiontest"

namespace zofunctiontest {

void CommandRunner::Run(const std::vector<std::string>& argv) {
  ALOGI("zofunctiontest: system: %s", android::base::Join(argv, ' ').c_str());
  if (auto status = factory::RunProgram(argv)) last_status_ = *status;
}

std::string CommandRunner::Capture(const std::vector<std::string>& argv, const std::string& shown,
                                   size_t size) {
  ALOGI("zofunctiontest: shell_out: %s", shown.c_str());
  auto out = factory::CaptureProgram(argv, size);
  if (!out) return "";
  last_status_ = out->status;
  ALOGI("zofunctiontest: shell_out finish.");
  return out->text;
}

std::string CommandRunner::ShellOut(const std::vector<std::string>& argv, size_t size) {
  return Capture(argv, android::base::Join(argv, ' '), size);
}

std::string CommandRunner::ShellOutFixed(const char* pipeline, size_t size) {
  return Capture({"sh", "-c", pipeline}, pipeline, size);
}

void CommandRunner::RunFixed(const char* command) {
  ALOGI("zofunctiontest: system: %s", command);
  if (auto status = factory::RunProgram({"sh", "-c", command})) last_status_ = *status;
}

const char* CommandRunner::Verdict() const {
  // A program ended by a signal did not exit normally and counts as "fail".
  return WIFEXITED(last_status_) && WEXITSTATUS(last_status_) == 0 ? "pass" : "fail";
}

void CommandRunner::PrintVerdict() const { puts(Verdict()); }

void PauseMs(unsigned ms) {
  timespec pause = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // An interrupted nanosleep stores the remaining time back in pause, so the loop sleeps only the
  // rest.
  while (nanosleep(&pause, &pause) != 0) {
  }
}

void PrintText(std::string_view text) {
  fwrite(text.data(), 1, text.size(), stdout);
  if (text.empty() || text.back() != '\n') putchar('\n');
}

}  // namespace zofunctiontest
