/*
 * Maps signal numbers to names and back by searching one table. The functions differ only in which
 * rows they let through.
 */
#include "signal_name.h"

#include <cstring>

namespace {

struct SignalName {
  int number;
  const char* name;
};

// The tombstone's table; the intake's is the same without SIGPIPE.
constexpr SignalName kSignals[] = {
    {4, "SIGILL"},  {5, "SIGTRAP"},  {6, "SIGABRT"},    {7, "SIGBUS"},  {8, "SIGFPE"},
    {11, "SIGSEGV"}, {13, "SIGPIPE"}, {16, "SIGSTKFLT"}, {19, "SIGSTOP"}, {31, "SIGSYS"},
};

}  // namespace

const char* oxu_tombstone_signame(int signal) {
  for (const SignalName& s : kSignals) {
    if (s.number == signal) return s.name;
  }
  return "?";
}

// Signal 13 is filtered here because the shared table has a row for it.
const char* get_signame(int signal) { return signal == 13 ? "?" : oxu_tombstone_signame(signal); }

int oxu_signal_of_exp_type(const char* exp_type) {
  if (exp_type == nullptr) return -1;
  for (const SignalName& s : kSignals) {
    // Row 19 is skipped, so "SIGSTOP" gives -1.
    if (s.number != 19 && strcmp(s.name, exp_type) == 0) return s.number;
  }
  return -1;
}
