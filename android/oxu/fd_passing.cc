/*
 * Passes an open descriptor to the process at the other end of a Unix socket, and closes the local
 * copy whether or not the send succeeds.
 */
#include "fd_passing.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <android-base/unique_fd.h>

int send_file_descriptor(int socket, int fd) {
  android::base::unique_fd owned(fd);
  // A stream socket carries ancillary data only alongside at least one ordinary byte.
  char data[2] = {0, 0};
  struct iovec iov = {data, sizeof(data)};
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  struct msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  struct cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
  cmsg->cmsg_level = SOL_SOCKET;
  cmsg->cmsg_type = SCM_RIGHTS;
  cmsg->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(cmsg), &fd, sizeof(int));
  ssize_t sent = TEMP_FAILURE_RETRY(sendmsg(socket, &msg, MSG_NOSIGNAL));
  // Closing can overwrite errno, and the caller needs sendmsg's.
  int saved = errno;
  owned.reset();
  errno = saved;
  return static_cast<int>(sent);
}
