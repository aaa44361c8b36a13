// Framing of transactions over local stream sockets.
#include "hwbinder_wire.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace android {
namespace hardware {
namespace wire {

namespace {

// Carries framed messages, with descriptors attached, over local stream sockets, and makes the
// connecting and listening sockets for them. A sender passes the header and descriptors in one
// sendmsg and then writes the data; the receiver takes the header and descriptors first, checks
// them, and only then reads as many bytes as the header announces. Both sides finish partial
// transfers through small loops that retry after a signal. A failure partway leaves the stream out
// of step, so such a connection cannot carry another message.
bool WriteAll(int socket, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // With MSG_NOSIGNAL, a peer that has closed its end gives an error here rather than a SIGPIPE
    // that would end the process.
    ssize_t n = send(socket, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int socket, void* data, size_t size) {
  uint8_t* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    ssize_t n = recv(socket, p, size, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the stream, which counts as failure because bytes are still due. A
    // receive time-out set on the socket also ends up here, with errno EAGAIN.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

sockaddr_un AbstractAddress(const std::string& name, socklen_t* length) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  size_t n = std::min(name.size(), sizeof(address.sun_path) - 1);
  // The name goes in after a leading zero byte, which marks it as abstract, with no file behind
  // it. The length counts that byte and the name but no terminator, since every counted byte is
  // part of an abstract name.
  memcpy(address.sun_path + 1, name.data(), n);
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return address;
}

}  // namespace

bool SendMessage(int socket, const Header& header, const uint8_t* data,
                 const std::vector<int>& fds) {
  // Checked before anything is sent, so this failure leaves the stream in step. The caller sets
  // header.fdCount to fds.size(), as the receiver rejects a message where the two differ.
  if (fds.size() > kMaxFds || header.dataSize > kMaxDataSize) return false;
  iovec iov = {const_cast<Header*>(&header), sizeof(header)};
  msghdr message = {};
  message.msg_iov = &iov;
  message.msg_iovlen = 1;
  std::vector<uint8_t> control;
  if (!fds.empty()) {
    // CMSG_SPACE includes the padding after the descriptors, while cmsg_len below must leave it
    // out, as the receiver computes the count from it.
    control.resize(CMSG_SPACE(sizeof(int) * fds.size()));
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* cmsg = CMSG_FIRSTHDR(&message);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    memcpy(CMSG_DATA(cmsg), fds.data(), sizeof(int) * fds.size());
  }
  ssize_t sent;
  do {
    sent = sendmsg(socket, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent <= 0) return false;
  // The descriptors went with the first bytes, so the rest of the header follows as plain data; a
  // second sendmsg with the same control data would send them twice. After 10 of 40 bytes, 30
  // remain.
  if (static_cast<size_t>(sent) < sizeof(header) &&
      !WriteAll(socket, reinterpret_cast<const uint8_t*>(&header) + sent,
                sizeof(header) - static_cast<size_t>(sent))) {
    return false;
  }
  return header.dataSize == 0 || WriteAll(socket, data, header.dataSize);
}

bool ReceiveMessage(int socket, Header* header, std::vector<uint8_t>* data,
                    std::vector<base::unique_fd>* fds) {
  fds->clear();
  iovec iov = {header, sizeof(*header)};
  msghdr message = {};
  message.msg_iov = &iov;
  message.msg_iovlen = 1;
  alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(int) * kMaxFds)];
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  ssize_t got;
  do {
    got = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  for (cmsghdr* cmsg = CMSG_FIRSTHDR(&message); cmsg != nullptr;
       cmsg = CMSG_NXTHDR(&message, cmsg)) {
    if (cmsg->cmsg_level != SOL_SOCKET || cmsg->cmsg_type != SCM_RIGHTS) continue;
    // What is left after the control header is the descriptors: three of them make 12 bytes, and
    // 12 / 4 is 3.
    size_t count = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      memcpy(&fd, CMSG_DATA(cmsg) + i * sizeof(int), sizeof(int));
      // Owned from here on, so on each failure below the descriptors received are closed when the
      // caller's vector is cleared or destroyed.
      fds->emplace_back(fd);
    }
  }
  // The kernel had to drop some control data, so the descriptors at hand may be incomplete.
  if ((message.msg_flags & MSG_CTRUNC) != 0) return false;
  if (static_cast<size_t>(got) < sizeof(*header) &&
      !ReadAll(socket, reinterpret_cast<uint8_t*>(header) + got,
               sizeof(*header) - static_cast<size_t>(got))) {
    return false;
  }
  // The sizes come from the peer, so they are checked before the resize below allocates by them.
  if (header->magic != kMagic || header->dataSize > kMaxDataSize ||
      header->fdCount > kMaxFds || header->fdCount != fds->size()) {
    return false;
  }
  data->resize(header->dataSize);
  return header->dataSize == 0 || ReadAll(socket, data->data(), header->dataSize);
}

base::unique_fd ConnectEndpoint(const std::string& name, std::chrono::milliseconds bound) {
  const bool wait = bound.count() > 0;
  base::unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0));
  if (fd < 0) return {};
  // A local connect waits for room in the listener's queue for as long as
  // the socket's send time-out lets it, then fails with EAGAIN.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(bound).count();
  // 1500 ms becomes 1 s and 500000 µs. A zero limit would mean no time-out at all, which is why a
  // bound of 0 uses a non-blocking socket instead.
  timeval limit = {static_cast<time_t>(micros / 1000000),
                   static_cast<suseconds_t>(micros % 1000000)};
  if (wait && setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)) != 0) {
    return {};
  }
  socklen_t length;
  sockaddr_un address = AbstractAddress(name, &length);
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<sockaddr*>(&address), length);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    // Closing the socket may change errno, by which callers tell a missing listener from a full
    // queue.
    const int error = errno;
    fd.reset();
    errno = error;
    return {};
  }
  // The limit was for the connect alone; left in place, it would also cut short later sends.
  timeval none = {0, 0};
  if (wait && setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof(none)) != 0) return {};
  return fd;
}

ucred PeerCredentials(int socket) {
  ucred credentials = {};
  socklen_t length = sizeof(credentials);
  if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    // Zeroed credentials would read as uid 0, which is root, so a failure is marked with -1
    // instead.
    credentials = {};
    credentials.pid = -1;
    credentials.uid = static_cast<uid_t>(-1);
  }
  return credentials;
}

pid_t PeerPid(int socket) { return PeerCredentials(socket).pid; }

Header ControlMessage(uint32_t kind, uint64_t object, uint32_t code) {
  // Zero dataSize and fdCount make the header a whole message that passes the receiver's checks.
  Header header = {};
  header.magic = kMagic;
  header.kind = kind;
  header.object = object;
  header.code = code;
  return header;
}

bool ExchangeControl(int socket, const Header& request, Header* answer) {
  Header got;
  std::vector<uint8_t> bytes;
  std::vector<base::unique_fd> fds;
  if (!SendMessage(socket, request, nullptr, {}) || !ReceiveMessage(socket, &got, &bytes, &fds)) {
    return false;
  }
  // Filled in for any well-formed message, even when the result is false, so a caller can tell a
  // kRefused from no answer, which leaves it untouched.
  if (answer != nullptr) *answer = got;
  return got.kind == kReply;
}

base::unique_fd ListenEndpoint(const std::string& name) {
  base::unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd < 0) return {};
  socklen_t length;
  sockaddr_un address = AbstractAddress(name, &length);
  // Fails while another socket holds the name. The kernel frees an abstract name once its socket
  // is closed, so there is nothing to unlink.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) < 0) return {};
  if (listen(fd, SOMAXCONN) < 0) return {};
  return fd;
}

}  // namespace wire
}  // namespace hardware
}  // namespace android
