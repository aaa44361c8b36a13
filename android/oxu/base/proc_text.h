// First lines of a process's /proc files.
#ifndef OXU_PROC_TEXT_H_
#define OXU_PROC_TEXT_H_

#include <optional>
#include <string>

// The first line of "/proc/<pid>/<file>" (at most 1023 bytes, cut at the
// first newline or NUL, so of "cmdline" the first argument). nullopt when the
// file cannot be read or that line is empty.
std::optional<std::string> oxd_proc_first_line(int pid, const char* file);

// Whether an entry of "/proc/<pid>/task" names a thread (all decimal digits).
bool oxd_is_thread_name(const char* name);

#endif  // OXU_PROC_TEXT_H_
