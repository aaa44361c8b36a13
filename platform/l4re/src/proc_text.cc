/*
 * Makes a single read and leaves text without a terminator when it returns false, so callers must
 * check the result first.
 */
#include "proc_text.h"

#include <fcntl.h>
#include <unistd.h>

namespace L4Re {
namespace Host {

bool read_proc_text(char const *path, char *text, size_t size) {
  if (size == 0) return false;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = read(fd, text, size - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  return true;
}

}  // namespace Host
}  // namespace L4Re
