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
#include "optee_msg_record.h"

namespace nw_client {
namespace {

constexpr uint64_t kListenerId = 0;
constexpr auto kDeadline = std::chrono::seconds(Request_server::kDeadlineSeconds);

// Only processes of this user (or root) may call the TEE through us; the
// connecting process in *peer.
bool peer_allowed(int fd, pid_t *peer) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  *peer = cred.pid;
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

// Whether the TEE carried the close out, or said what became of the
// session: anything but a message the driver gave up on or the gate
// answered busy, after which the session may still be open.
bool close_settled(nw_client_answer const &a) {
  return a.status == NW_CLIENT_CARRIED_OUT && !(a.ret == OPTEE_RESULT_BUSY && a.origin == OPTEE_ORIGIN_TEE);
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
  // One caller per part of the pool, spare ones included, started once:
  // a thread started per connection costs more than the call under the
  // emulator.
  for (unsigned part = 0; part < kParts; ++part) std::thread([this, part] { caller(part); }).detach();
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
        ready(events[i].data.u64, events[i].events);
    }
    sweep(Clock::now());
  }
}

bool Request_server::watch(uint64_t id, int fd, uint32_t events, bool add) {
  epoll_event e{};
  e.events = events | (id == kListenerId ? 0u : uint32_t(EPOLLONESHOT));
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
    pid_t peer = 0;
    if (!peer_allowed(fd, &peer)) {
      fprintf(stderr, "nw_client_service: refused a caller of another user\n");
      close(fd);
      continue;
    }
    Connector_process maker;
    maker.watch(peer, line_);
    std::lock_guard<std::mutex> l(mu_);
    if (!take_place(maker.holder())) {
      if (!full_told_) {
        full_told_ = true;
        fprintf(stderr,
                "nw_client_service: no room for another connection (at most %u without a session): further ones "
                "are closed at once\n",
                unsigned(kMaxWithoutSessions));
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
    c.maker = std::move(maker);
    c.since = Clock::now();
  }
}

void Request_server::ready(uint64_t id, uint32_t events) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection &c = it->second;
  if (c.in_service) {
    // Watched for its peer's end alone while its request is served: the
    // peer closed (or died), not only shut its writing side.
    if (events & (EPOLLHUP | EPOLLERR)) hung_up(it);
    return;
  }
  if (!c.answer.empty()) {
    int sent = send_now(c.fd, c.answer);
    if (sent == 1)
      await_request(it, id);
    else if (sent < 0 || !watch(id, c.fd, EPOLLOUT))
      drop(it);
    return;
  }
  // A seqpacket message arrives whole: once one is there, a caller takes
  // the connection when its TA's share allows; the end of the connection
  // ends it here. The look at its head only picks the TA: the caller
  // checks the message it takes.
  nw_client_request head{};
  ssize_t n = recv(c.fd, &head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) {
    c.in_service = true;
    Ta_id ta{};
    bool reaches_ta = size_t(n) == sizeof head && c.sessions.ta_of(head, &ta);
    shares_.add_request(id, reaches_ta, ta);
    // Its peer's end is seen while the request waits or runs (a hang-up
    // is told whatever else is asked for).
    if (!watch(id, c.fd, 0)) {
      shares_.withdraw_request(id);
      drop(it);
      return;
    }
    // Every idle caller looks: one that wakes may take a close instead.
    work_cv_.notify_all();
  } else if ((n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) &&
             watch(id, c.fd, EPOLLIN | EPOLLRDHUP)) {
    return;
  } else {
    drop(it);
  }
}

void Request_server::hung_up(std::map<uint64_t, Connection>::iterator it) {
  Connection &c = it->second;
  // Not taken by a caller yet: it never reaches the TEE.
  if (shares_.withdraw_request(it->first)) return drop(it);
  if (c.hung_up) return;
  c.hung_up = true;
  // Its own call alone is marked: an open of it no longer holds its TA.
  if (c.part >= 0) {
    client_gone_[c.part] = true;
    mark_client_gone(unsigned(c.part));
  }
  // The caller still has the connection (and ends it once its call
  // returns); the sessions go now. (A close of one of them under way
  // meets a session already gone, which the TEE answers as closed.)
  std::vector<Open_session> open = c.sessions.take_all();
  if (open.empty()) return;
  fprintf(stderr,
          "nw_client_service: a client hung up with a call under way and %zu other session(s) open: they are "
          "closed\n",
          open.size());
  for (Open_session const &s : open) shares_.add_close(s);
  work_cv_.notify_all();
}

void Request_server::sweep(Clock::time_point now) {
  std::lock_guard<std::mutex> l(mu_);
  for (auto it = retries_.begin(); it != retries_.end();) {
    if (it->first > now) {
      ++it;
      continue;
    }
    shares_.add_close(it->second);
    it = retries_.erase(it);
    work_cv_.notify_all();
  }
  for (auto it = connections_.begin(); it != connections_.end();) {
    auto next = std::next(it);
    Connection const &c = it->second;
    // Waiting for a request with sessions open is the client's context
    // kept, not a silent peer.
    bool bounded = !c.answer.empty() || c.sessions.empty();
    if (!c.in_service && bounded && now - c.since >= kDeadline) drop(it);
    it = next;
  }
}

bool Request_server::take_place(pid_t peer) {
  // While every place without a session is taken, the party holding the
  // most gives its oldest connection that waits for a request, if it
  // would still hold as many as the newcomer's party. (Places may be
  // over-full: a connection that closed its last session takes one again.)
  // A party is a tree of processes; connections of unknown or ended trees
  // are one party together (connector_process.h).
  while (!room_for_another()) {
    if (connections_.size() >= kMaxWithoutSessions + kMaxHoldingSessions) return false;
    std::map<pid_t, unsigned> held;
    std::map<uint64_t, pid_t> holder;
    for (auto const &c : connections_)
      if (c.second.sessions.empty()) ++held[holder[c.first] = c.second.maker.holder()];
    pid_t most = 0;
    unsigned most_held = 0;
    for (auto const &h : held)
      if (h.second > most_held) {
        most = h.first;
        most_held = h.second;
      }
    if (most_held < held[peer] + 2) return false;
    auto oldest = connections_.end();
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      Connection const &c = it->second;
      if (c.sessions.empty() && holder[it->first] == most && !c.in_service && c.answer.empty() &&
          (oldest == connections_.end() || c.since < oldest->second.since))
        oldest = it;
    }
    if (oldest == connections_.end()) return false;
    drop(oldest);
  }
  return true;
}

bool Request_server::room_for_another() const {
  size_t without = 0;
  for (auto const &c : connections_) without += c.second.sessions.empty() ? 1 : 0;
  return without < kMaxWithoutSessions && connections_.size() < kMaxWithoutSessions + kMaxHoldingSessions;
}

void Request_server::await_request(std::map<uint64_t, Connection>::iterator it, uint64_t id) {
  Connection &c = it->second;
  c.answer.clear();
  c.since = Clock::now();
  if (!watch(id, c.fd, EPOLLIN | EPOLLRDHUP)) drop(it);
}

void Request_server::drop(std::map<uint64_t, Connection>::iterator it) {
  Connection &c = it->second;
  std::vector<Open_session> open = c.sessions.take_all();
  if (!open.empty()) {
    fprintf(stderr, "nw_client_service: a connection ended with %zu session(s) open: they are closed\n",
            open.size());
    for (Open_session const &s : open) shares_.add_close(s);
    work_cv_.notify_all();
  }
  epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
  close(c.fd);
  connections_.erase(it);
  if (room_for_another()) full_told_ = false;
}

void Request_server::caller(unsigned part) {
  std::string buffer(sizeof(nw_client_request) + NW_CLIENT_MAX_MEMORY, '\0');
  for (;;) {
    Caller_shares::Job job;
    {
      std::unique_lock<std::mutex> l(mu_);
      bool others_look = false;
      work_cv_.wait(l, [&] { return shares_.next(part, &job, &others_look); });
      if (others_look) work_cv_.notify_all();
      // From here its peer's end marks this part's call (hung_up).
      auto it = job.id != 0 ? connections_.find(job.id) : connections_.end();
      if (it != connections_.end()) {
        it->second.part = int(part);
        client_gone_[part] = false;
      }
    }
    if (job.id != 0)
      serve(part, job.id, &buffer);
    else
      close_session(part, job.close);
    std::lock_guard<std::mutex> l(mu_);
    shares_.done(part, job);
    // A share or a place of the closes came free: whoever waits for it looks.
    work_cv_.notify_all();
  }
}

void Request_server::close_session(unsigned part, Open_session const &s) {
  nw_client_request r{};
  r.magic = NW_CLIENT_MAGIC;
  r.cmd = NW_CLIENT_CLOSE;
  r.session = s.session;
  nw_client_answer a{};
  std::string out;
  call(part, r, nullptr, &a, &out);
  bool settled = close_settled(a);
  if (settled && a.ret != 0)
    fprintf(stderr, "nw_client_service: closing session 0x%x: the TEE answered 0x%x\n", unsigned(s.session),
            unsigned(a.ret));
  std::lock_guard<std::mutex> l(mu_);
  if (settled) {
    resending_.erase(s.session);
    return;
  }
  // Told once per session, not once per sending.
  if (resending_.insert(s.session).second)
    fprintf(stderr, "nw_client_service: closing session 0x%x was not carried out (%d, 0x%x): it is sent again\n",
            unsigned(s.session), a.status, unsigned(a.ret));
  retries_.emplace_back(Clock::now() + std::chrono::seconds(kCloseRetrySeconds), s);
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
  if (n >= 0) {
    auto const *bytes = reinterpret_cast<uint8_t const *>(buffer->data());
    std::string why = size_t(n) > buffer->size() ? "request too large" : nw_client_check_request(bytes, size_t(n));
    if (!why.empty()) {
      fprintf(stderr, "nw_client_service: refused a request: %s\n", why.c_str());
      a.status = NW_CLIENT_BAD_REQUEST;
    } else {
      nw_client_request r;
      memcpy(&r, bytes, sizeof r);
      if (admitted(id, r, &a)) {
        call(part, r, bytes + sizeof r, &a, &out, &client_gone_[part]);
        // The connection is still there: only this caller ends it while
        // it serves it. A session opened now is the connection's before
        // the answer goes, so it is closed if the answer reaches nobody.
        std::lock_guard<std::mutex> l(mu_);
        connections_.find(id)->second.sessions.answered(r, a);
      }
    }
  }
  std::string msg = answer_bytes(a, out);
  std::lock_guard<std::mutex> l(mu_);
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection &c = it->second;
  c.in_service = false;
  c.part = -1;
  // Its peer hung up meanwhile: nobody takes the answer.
  int sent = n >= 0 && !c.hung_up ? send_now(fd, msg) : -1;
  if (sent == 1) return await_request(it, id);
  if (sent == 0) {
    // The peer takes it as it reads.
    c.answer = std::move(msg);
    c.since = Clock::now();
    if (watch(id, fd, EPOLLOUT)) return;
  }
  drop(it);
}

bool Request_server::admitted(uint64_t id, nw_client_request const &r, nw_client_answer *refusal) {
  std::lock_guard<std::mutex> l(mu_);
  if (connections_.find(id)->second.sessions.admit(r, refusal)) return true;
  if (r.cmd == NW_CLIENT_OPEN)
    fprintf(stderr, "nw_client_service: refused an open: the connection holds %u sessions\n",
            unsigned(NW_CLIENT_MAX_SESSIONS));
  else
    fprintf(stderr, "nw_client_service: refused a call naming session 0x%x: not a session of this connection\n",
            unsigned(r.session));
  return false;
}

}  // namespace nw_client
