/*
 * Carries one IPC message per seqpacket datagram, with its descriptors as SCM_RIGHTS control data.
 * Sending flattens the message into a stack buffer and borrows the descriptors; receiving collects
 * the bytes and new descriptors, then accepts them only if counts, limits and length agree.
 * Received descriptors end up either owned by the decoded message or closed.
 */
#include "wire_message.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace l4host {
namespace {

// The thread sanitizer does not link a message sent on one end of a socket
// with its receipt on a descriptor passed to another thread, so every IPC
// rendezvous would look unsynchronised. Sending releases, and receiving
// acquires, one object for the whole task: coarser than the real ordering,
// never finer.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QV_TSAN_IPC 1
#endif
#endif
#ifdef QV_TSAN_IPC
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
char ipc_order;
void ipc_sent() { __tsan_release(&ipc_order); }
void ipc_received() { __tsan_acquire(&ipc_order); }
#else
void ipc_sent() {}
void ipc_received() {}
#endif

}  // namespace

// Checks no limits: nwords and nitems must already be within kMaxWords and kMaxItems. Five words
// and one item give 40 + 20 + 24 = 84 bytes.
size_t encode_message(Message const &m, uint8_t *buf) {
  size_t off = 0;
  std::memcpy(buf, &m.hdr, sizeof(m.hdr));
  off += sizeof(m.hdr);
  std::memcpy(buf + off, m.words, m.hdr.nwords * sizeof(uint32_t));
  off += m.hdr.nwords * sizeof(uint32_t);
  std::memcpy(buf + off, m.items, m.hdr.nitems * sizeof(Wire_item));
  off += m.hdr.nitems * sizeof(Wire_item);
  return off;
}

// The fds vector is empty on either return: success moves each descriptor into out, failure closes
// them all. After a failure out may be partly overwritten.
bool decode_message(uint8_t const *buf, size_t len, std::vector<int> &fds, Message &out) {
  auto close_rest = [&fds](size_t from) {
    for (size_t i = from; i < fds.size(); ++i) ::close(fds[i]);
    fds.clear();
  };
  if (len < sizeof(Wire_header)) {
    close_rest(0);
    return false;
  }
  std::memcpy(&out.hdr, buf, sizeof(Wire_header));
  Wire_header const &h = out.hdr;
  size_t need = sizeof(Wire_header) + size_t(h.nwords) * 4 + size_t(h.nitems) * sizeof(Wire_item);
  // The single limits come first, so the combined sum cannot wrap. An item counts as two words: 3
  // words with 30 items make 63 and pass, 4 words with 30 items do not.
  if (h.magic != kWireMagic || h.nwords > kMaxWords || h.nitems > kMaxItems ||
      h.nwords + 2 * h.nitems > kMaxWords || len != need) {
    close_rest(0);
    return false;
  }
  std::memcpy(out.words, buf + sizeof(Wire_header), h.nwords * 4);
  std::memcpy(out.items, buf + sizeof(Wire_header) + h.nwords * 4, h.nitems * sizeof(Wire_item));
  bool with_channel = (h.flags & (kWireWantsAck | kWireHasReply)) != 0;
  size_t want = with_channel ? 1 : 0;
  for (unsigned i = 0; i < h.nitems; ++i) {
    if (out.items[i].nfds > kMaxItemFds) {
      close_rest(0);
      return false;
    }
    want += out.items[i].nfds;
  }
  // Descriptors are handed out by position, so the count must match exactly: a channel plus items
  // with 1 and 2 descriptors needs 4.
  if (want != fds.size()) {
    close_rest(0);
    return false;
  }
  size_t k = 0;
  if (with_channel) out.channel = share_fd(fds[k++]);
  for (unsigned i = 0; i < h.nitems; ++i) {
    out.item_fds[i].clear();
    for (unsigned j = 0; j < out.items[i].nfds; ++j) out.item_fds[i].push_back(share_fd(fds[k++]));
  }
  fds.clear();
  return true;
}

int send_message(int sock, Message const &m, int flags) {
  uint8_t buf[kMaxWireBytes];
  size_t len = encode_message(m, buf);
  int fds[1 + kMaxItems * kMaxItemFds];
  size_t nfds = 0;
  // The channel must agree with the header flags, and each item's nfds with its list, or the
  // receiver rejects the message.
  if (m.channel) fds[nfds++] = m.channel->get();
  for (unsigned i = 0; i < m.hdr.nitems; ++i)
    for (auto const &f : m.item_fds[i]) fds[nfds++] = f->get();

  iovec iov{buf, len};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(fds))];
  if (nfds) {
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(nfds * sizeof(int));
    cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(nfds * sizeof(int));
    std::memcpy(CMSG_DATA(c), fds, nfds * sizeof(int));
  }
  // Released before sendmsg, because the receiver may run before that call returns.
  ipc_sent();
  for (;;) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE result instead of a SIGPIPE.
    ssize_t n = ::sendmsg(sock, &msg, flags | MSG_NOSIGNAL);
    if (n >= 0) return 0;
    if (errno == EINTR) continue;
    return errno;
  }
}

int recv_message(int sock, Message &out, int flags) {
  // The spare byte lets a datagram one byte over the limit arrive untruncated; the length check in
  // decode_message then refuses it.
  uint8_t buf[kMaxWireBytes + 1];
  iovec iov{buf, sizeof(buf)};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * (1 + kMaxItems * kMaxItemFds))];
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  ssize_t n;
  do {
    n = ::recvmsg(sock, &msg, flags | MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -errno;
  ipc_received();
  std::vector<int> fds;
  for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      size_t cnt = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      int const *p = reinterpret_cast<int const *>(CMSG_DATA(c));
      for (size_t i = 0; i < cnt; ++i) {
        int fd;
        std::memcpy(&fd, p + i, sizeof(int));
        fds.push_back(fd);
      }
    }
  }
  // encode_message writes at least the header, so an empty read is taken as end of stream.
  if (n == 0 && fds.empty()) return 0;
  // A truncated message (too long, or its descriptors cut) is dropped whole.
  if ((msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
    // The kernel has already installed these descriptors in this process, so dropping the message
    // without closing them would leak them.
    for (int fd : fds) ::close(fd);
    return -EBADMSG;
  }
  if (!decode_message(buf, size_t(n), fds, out)) return -EBADMSG;
  return 1;
}

}  // namespace l4host
