/*
 * Gives fd to a unique_fd before sending, so success and failure both close it, with errno saved
 * around the close.
 */
#include "fd_passing.h"

#include <cerrno>

#include <android-base/cmsg.h>
#include <android-base/unique_fd.h>

int send_file_descriptor(int socket, int fd) {
  android::base::unique_fd owned(fd);
  const char data[2] = {0, 0};
  ssize_t sent = android::base::SendFileDescriptorVector(socket, data, sizeof(data), {fd});
  int saved = errno;
  owned.reset();
  errno = saved;
  return static_cast<int>(sent);
}
