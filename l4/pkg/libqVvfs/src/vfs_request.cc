/*
 * Carries one operation through the shared page: construction takes the lock and maps the page,
 * the caller checks ready() and fills in arguments, then send() adds length and command, makes the
 * call and fetches the result.
 */
#include "vfs_request.h"

#include <cstring>

namespace vfs {

Request::Request() {
  if (!lock_.held()) return;
  // A mapping that failed is tried again by the next operation.
  if (!state().mapped) __map_vfs_share_memory();
  ready_ = state().mapped != 0;
}

bool Request::put_strings(std::initializer_list<char const *> strings, uint32_t *length) const {
  // Sizes are summed before anything is written, so a false return leaves the payload untouched.
  size_t total = 0;
  for (char const *s : strings) {
    if (!s) return false;
    size_t n = strnlen(s, VFS_CHUNK) + 1;
    if (n > VFS_CHUNK || total + n > VFS_CHUNK) return false;
    total += n;
  }
  uint8_t *p = payload();
  for (char const *s : strings) {
    size_t n = std::strlen(s) + 1;
    std::memcpy(p, s, n);
    p += n;
  }
  *length = uint32_t(VFS_PAYLOAD + total);
  return true;
}

int Request::send(uint32_t command, uint32_t length, int32_t *result) const {
  set_arg(VFS_WORD_LENGTH, length);
  set_arg(VFS_WORD_COMMAND, command);
  int r = __call_vfs_server();
  if (r < 0) return r;
  // Read once: the normal world could still change the page.
  *result = int32_t(word(VFS_WORD_RESULT));
  return 0;
}

int refused(int32_t result) {
  // Negating as unsigned avoids signed overflow for the lowest int32_t; a result of -2 stores 2.
  state().error = int(0u - uint32_t(result));
  return -1;
}

int refused_fd(int fd, int32_t result) {
  if (vfs_fd_record *r = state().fds.find(fd)) r->error = int(0u - uint32_t(result));
  return refused(result);
}

}  // namespace vfs
