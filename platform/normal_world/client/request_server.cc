#include "request_server.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iterator>
#include <thread>
#include <vector>

#include "client_call.h"
#include "nw_client_protocol.h"

namespace nw_client {
namespace {

constexpr uint64_t kListenerId = 0;
constexpr auto kDeadline = std::chrono::seconds(Request_server::kDeadlineSeconds);

// Only processes of this user (or root) may call the TEE through us.
bool peer_allowed(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == 0 || cred.uid == getuid();
}

std::string answer_bytes(nw_client_answer const &a, std::string const &out) {
  return std::string(reinterpret_cast<char const *>(&a), sizeof a) + out;
}

// Sends the whole answer if the peer takes it now: 1 sent, 0 not yet, -1
// the connection is broken.
int send_now(int fd, std::string const &msg) {
  for (;;) {
    ssize_t n = send(fd, msg.data(), msg.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n == ssize_t(msg.size())) return 1;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return -1;
  }
}

void close_session(unsigned part, uint32_t session) {
  nw_client_request r{};
  r.magic = NW_CLIENT_MAGIC;
  r.cmd = NW_CLIENT_CLOSE;
  r.session = session;
  nw_client_answer a{};
  std::string out;
  call(part, r, nullptr, &a, &out);
  if (a.status != NW_CLIENT_CARRIED_OUT || a.ret != 0)
    fprintf(stderr, "nw_client_service: closing session 0x%x failed (%d, 0x%x)\n", unsigned(session), a.status,
            unsigned(a.ret));
}

}  // namespace

void Request_server::run() {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  int flags = fcntl(listener_, F_GETFL);
  if (epoll_ < 0 || flags < 0 || fcntl(listener_, F_SETFL, flags | O_NONBLOCK) != 0 ||
      !watch(kListenerId, listener_, EPOLLIN, true)) {
    fprintf(stderr, "nw_client_service: cannot wait on the socket: %s\n", strerror(errno));
    return;
  }
  // One caller per part of the pool, started once: a thread started per
  // connection costs more than the call under the emulator.
  for (unsigned part = 0; part < kMaxCalls; ++part) std::thread([this, part] { caller(part); }).detach();
  for (;;) {
    epoll_event events[32];
    int n = epoll_wait(epoll_, events, 32, 1000);
    if (n < 0 && errno != EINTR) {
      fprintf(stderr, "nw_client_service: waiting on the socket failed: %s\n", strerror(errno));
      return;
    }
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == kListenerId)
        accept_all();
      else
        ready(events[i].data.u64);
    }
    sweep(Clock::now());
  }
}

bool Request_server::watch(uint64_t id, int fd, uint32_t events, bool add) {
  epoll_event e{};
  e.events = events | (id == kListenerId ? 0 : EPOLLONESHOT);
  e.data.u64 = id;
  return epoll_ctl(epoll_, add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &e) == 0;
}

void Request_server::accept_all() {
  for (;;) {
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        fprintf(stderr, "nw_client_service: accept failed: %s\n", strerror(errno));
      return;
    }
    if (!peer_allowed(fd)) {
      fprintf(stderr, "nw_client_service: refused a caller of another user\n");
      close(fd);
      continue;
    }
    std::lock_guard<std::mutex> l(mu_);
    if (connections_.size() >= kMaxConnections) {
      if (!full_told_) {
        full_told_ = true;
        fprintf(stderr, "nw_client_service: %u connections open: further ones are closed at once\n",
                unsigned(kMaxConnections));
      }
      close(fd);
      continue;
    }
    uint64_t id = ++next_id_;
    if (!watch(id, fd, EPOLLIN | EPOLLRDHUP, true)) {
      close(fd);
      continue;
    }
    Connection &c = connections_[id];
    c.fd = fd;
    c.since = Clock::now();
  }
}

void Request_server::ready(uint64_t id) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = connections_.find(id);
  if (it == connections_.end() || it->second.in_service) return;
  Connection &c = it->second;
  if (!c.answer.empty()) {
    int sent = send_now(c.fd, c.answer);
    if (sent == 1) c.opened = 0;  // answered: the session is the peer's
    if (sent != 0 || !watch(id, c.fd, EPOLLOUT)) drop(it);
    return;
  }
  // A seqpacket message arrives whole: once one is there, a caller takes
  // the connection; the end of the connection ends it here.
  char byte;
  ssize_t n = recv(c.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) {
    c.in_service = true;
    queue(Work{id, 0});
  } else if ((n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) &&
             watch(id, c.fd, EPOLLIN | EPOLLRDHUP)) {
    return;
  } else {
    drop(it);
  }
}

void Request_server::sweep(Clock::time_point now) {
  std::lock_guard<std::mutex> l(mu_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    auto next = std::next(it);
    if (!it->second.in_service && now - it->second.since >= kDeadline) drop(it);
    it = next;
  }
}

void Request_server::drop(std::map<uint64_t, Connection>::iterator it) {
  Connection &c = it->second;
  if (c.opened != 0) {
    fprintf(stderr, "nw_client_service: an open was answered to nobody: session 0x%x is closed\n",
            unsigned(c.opened));
    queue(Work{0, c.opened});
  }
  epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
  close(c.fd);
  connections_.erase(it);
  if (connections_.size() < kMaxConnections) full_told_ = false;
}

void Request_server::queue(Work w) {
  work_.push_back(w);
  work_cv_.notify_one();
}

void Request_server::caller(unsigned part) {
  std::string buffer(sizeof(nw_client_request) + NW_CLIENT_MAX_MEMORY, '\0');
  for (;;) {
    Work w;
    {
      std::unique_lock<std::mutex> l(mu_);
      work_cv_.wait(l, [this] { return !work_.empty(); });
      w = work_.front();
      work_.pop_front();
    }
    if (w.id == 0)
      close_session(part, w.close_session);
    else
      serve(part, w.id, &buffer);
  }
}

void Request_server::serve(unsigned part, uint64_t id, std::string *buffer) {
  int fd;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    fd = it->second.fd;  // only this caller ends the connection while it serves it
  }
  // MSG_TRUNC: the message's whole length, so an oversized one is seen.
  ssize_t n = recv(fd, &(*buffer)[0], buffer->size(), MSG_TRUNC | MSG_DONTWAIT);
  nw_client_answer a{};
  std::string out;
  bool opened = false;
  if (n >= 0) {
    auto const *bytes = reinterpret_cast<uint8_t const *>(buffer->data());
    std::string why = size_t(n) > buffer->size() ? "request too large" : nw_client_check_request(bytes, size_t(n));
    if (!why.empty()) {
      fprintf(stderr, "nw_client_service: refused a request: %s\n", why.c_str());
      a.status = NW_CLIENT_BAD_REQUEST;
    } else {
      nw_client_request r;
      memcpy(&r, bytes, sizeof r);
      call(part, r, bytes + sizeof r, &a, &out);
      opened = r.cmd == NW_CLIENT_OPEN && a.status == NW_CLIENT_CARRIED_OUT && a.ret == 0 && a.session != 0;
    }
  }
  std::string msg = answer_bytes(a, out);
  int sent = n >= 0 ? send_now(fd, msg) : -1;
  std::lock_guard<std::mutex> l(mu_);
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection &c = it->second;
  c.in_service = false;
  if (sent == 0) {
    // The peer takes it as it reads; the session stays ours till then.
    c.answer = std::move(msg);
    c.since = Clock::now();
    c.opened = opened ? a.session : 0;
    if (watch(id, fd, EPOLLOUT)) return;
  } else if (sent < 0 && opened) {
    c.opened = a.session;
  }
  drop(it);
}

}  // namespace nw_client
