// service_client SOCKET
// A client of the normal world's client service (nw_client_service), with
// the loader double hold_loader in the TEE, speaking the socket's format
// byte by byte as a foreign client would:
//   1. seven connections that send nothing, then an open on an eighth: it
//      is answered while the seven are still open (none of them holds one
//      of the service's seven callers);
//   2. an open the double holds, whose client closes its connection before
//      the answer: once the double answers, the service closes the session
//      the open made (the double sees the close of that session);
//   3. 64 connections open, the service's bound: one more is closed at
//      once, its request unanswered.
// Ends with 0, or the number of the failed check.
#include <errno.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "hold_loader.h"

namespace {

constexpr unsigned kSilent = 7;  // as many as the service has callers
constexpr uint32_t kFirstSession = 0x1000;  // the double's first
constexpr unsigned kMaxConnections = 64;    // the service's bound

[[noreturn]] void end(int code) {
  std::printf("service_client: %d\n", code);
  std::fflush(stdout);
  std::_Exit(code);
}

bool hold(std::initializer_list<l4_uint32_t> words, l4_umword_t *first = nullptr) {
  l4_utcb_t *u = l4_utcb();
  unsigned n = 0;
  for (l4_uint32_t w : words) u->mrs.mr[n++] = w;
  l4_msgtag_t t = l4_ipc_call(l4re_env_get_cap("hold"), u, l4_msgtag(0, n, 0, 0), L4_IPC_NEVER);
  if (first) *first = u->mrs.mr[0];
  return !l4_msgtag_has_error(t) && l4_msgtag_label(t) == 0;
}

// A connection to the service; it serves once the TEE is up, so the
// socket may not be there yet, and a connection made without waiting may
// find its queue of connections not yet taken full (bounded).
int connect_to(std::string const &path, int flags = 0) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  for (int i = 0; i < 600; ++i) {
    int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | flags, 0);
    if (s < 0) return -1;
    if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) return s;
    int err = errno;
    close(s);
    if (err != ENOENT && err != ECONNREFUSED && err != EAGAIN) return -1;
    poll(nullptr, 0, 100);
  }
  return -1;
}

void put32(std::string *msg, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*msg)[at + i] = char(v >> (8 * i));
}
uint32_t get32(std::string const &msg, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(msg[at + i])) << (8 * i);
  return v;
}

// An open of the TA whose UUID begins with first: magic, command 0, the
// function word, the UUID at 16, no parameters.
std::string open_request(uint8_t first, uint32_t func) {
  std::string msg(136, '\0');
  put32(&msg, 0, 0x4C43574E);
  put32(&msg, 8, func);
  msg[16] = char(first);
  return msg;
}

// The answer on s (status, ret, origin, session at 0, 4, 8, 12), or empty
// when none came within a minute.
std::string answer_on(int s) {
  pollfd p{s, POLLIN, 0};
  if (poll(&p, 1, 60000) != 1) return "";
  std::string a(256, '\0');
  ssize_t n = recv(s, &a[0], a.size(), MSG_DONTWAIT);
  return n >= 16 ? a.substr(0, size_t(n)) : "";
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) end(90);
  std::string path = argv[1];

  // 1. Seven silent connections, then an open on another.
  std::vector<int> silent;
  for (unsigned i = 0; i < kSilent; ++i) {
    int s = connect_to(path);
    if (s < 0) end(1);
    silent.push_back(s);
  }
  int caller = connect_to(path);
  if (caller < 0) end(2);
  std::string open = open_request(0x10, 0);
  if (send(caller, open.data(), open.size(), MSG_NOSIGNAL) != ssize_t(open.size())) end(3);
  std::string a = answer_on(caller);
  if (a.empty() || get32(a, 0) != 0 || get32(a, 4) != 0 || get32(a, 12) != kFirstSession) end(4);
  // Answered while every silent one is still open: none held a caller.
  for (int s : silent) {
    char byte;
    if (recv(s, &byte, 1, MSG_DONTWAIT) >= 0 || errno != EAGAIN) end(5);
  }
  close(caller);
  for (int s : silent) close(s);

  // 2. An open answered to nobody.
  int gone = connect_to(path);
  if (gone < 0) end(6);
  open = open_request(0x20, kHangCommand);
  if (send(gone, open.data(), open.size(), MSG_NOSIGNAL) != ssize_t(open.size())) end(7);
  l4_umword_t count = 0;
  if (!hold({kHoldWait, 1}, &count) || count != 1) end(8);
  close(gone);
  hold({kHoldRelease});
  l4_umword_t closed = 0;
  if (!hold({kHoldWaitClose}, &closed)) end(9);
  if (closed != kFirstSession + 1) end(10);

  // 3. Past the connections the service keeps open at once: a further one
  // is closed at once (its end is seen), not left waiting.
  std::vector<int> held;
  for (unsigned i = 0; i < kMaxConnections; ++i) {
    int s = connect_to(path);
    if (s < 0) end(11);
    held.push_back(s);
  }
  int past = connect_to(path, SOCK_NONBLOCK);
  if (past < 0) end(12);
  // Its request is never answered: the connection ends instead.
  open = open_request(0x30, 0);
  send(past, open.data(), open.size(), MSG_NOSIGNAL);
  pollfd p{past, POLLIN | POLLRDHUP, 0};
  char byte;
  if (poll(&p, 1, 60000) != 1) end(13);
  ssize_t got = recv(past, &byte, 1, MSG_DONTWAIT);
  if (got > 0 || (got < 0 && errno != ECONNRESET)) end(14);  // answered, or not ended
  close(past);
  for (int s : held) close(s);
  end(0);
}
