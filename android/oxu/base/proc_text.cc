/*
 * Takes the start of a /proc file with a single read, and tells thread entries from others by
 * their digits.
 */
#include "proc_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include <android-base/unique_fd.h>

std::optional<std::string> oxd_proc_first_line(int pid, const char* file) {
  std::string path = "/proc/" + std::to_string(pid) + "/" + file;
  android::base::unique_fd fd(TEMP_FAILURE_RETRY(open(path.c_str(), O_RDONLY | O_CLOEXEC)));
  if (fd < 0) return std::nullopt;
  char buf[1024];
  ssize_t n = TEMP_FAILURE_RETRY(read(fd.get(), buf, sizeof(buf) - 1));
  if (n <= 0) return std::nullopt;
  std::string text(buf, static_cast<size_t>(n));
  // The length 2 keeps the NUL in the search set; without it only a newline would end the line.
  text = text.substr(0, text.find_first_of(std::string("\n\0", 2)));
  if (text.empty()) return std::nullopt;
  return text;
}

bool oxd_is_thread_name(const char* name) {
  // An empty name would otherwise pass the loop unchecked.
  if (*name == '\0') return false;
  for (; *name; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}
