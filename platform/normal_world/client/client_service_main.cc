// nw_client_service SOCKET
// The normal world's client service, a task beside the driver simulator
// (it holds "nw_control"): once the TEE is up it registers the parameter
// pool and serves the local seqpacket socket SOCKET (mode 0600), on which
// a command-line client (nw_tee_client) sends one open, invoke or close
// per connection (nw_client_protocol.h). Up to nw_client::kMaxCalls
// connections are served at the same time, by as many threads that each
// take the next connection; further ones wait to be accepted. Prints "nw_client_service: serving
// SOCKET" when it serves.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "client_call.h"
#include "nw_client_protocol.h"

namespace {

// Only processes of this user (or root) may call the TEE through us.
bool peer_allowed(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == 0 || cred.uid == getuid();
}

void answer(int fd, nw_client_answer const &a, std::string const &bytes) {
  std::string msg(reinterpret_cast<char const *>(&a), sizeof a);
  msg += bytes;
  if (send(fd, msg.data(), msg.size(), MSG_NOSIGNAL) != ssize_t(msg.size()))
    fprintf(stderr, "nw_client_service: cannot answer: %s\n", strerror(errno));
}

void serve(int fd, unsigned part, std::vector<uint8_t> &buffer) {
  if (!peer_allowed(fd)) {
    fprintf(stderr, "nw_client_service: refused a caller of another user\n");
    return;
  }
  // MSG_TRUNC: the message's whole length, so an oversized one is seen.
  ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
  if (n < 0) return;
  nw_client_answer a{};
  std::string why = size_t(n) > buffer.size() ? "request too large" : nw_client_check_request(buffer.data(), size_t(n));
  if (!why.empty()) {
    fprintf(stderr, "nw_client_service: refused a request: %s\n", why.c_str());
    a.status = NW_CLIENT_BAD_REQUEST;
    answer(fd, a, "");
    return;
  }
  nw_client_request r;
  memcpy(&r, buffer.data(), sizeof r);
  std::string out;
  nw_client::call(part, r, buffer.data() + sizeof r, &a, &out);
  answer(fd, a, out);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: nw_client_service SOCKET\n");
    return 2;
  }
  std::string path = argv[1];
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    fprintf(stderr, "nw_client_service: socket path too long\n");
    return 2;
  }
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (!nw_client::attach()) {
    fprintf(stderr, "nw_client_service: the TEE did not come up\n");
    return 1;
  }
  umask(077);
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path.c_str());
  int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(s, 4) != 0) {
    fprintf(stderr, "nw_client_service: cannot serve %s: %s\n", path.c_str(), strerror(errno));
    return 1;
  }
  printf("nw_client_service: serving %s\n", path.c_str());
  fflush(stdout);
  // One thread per part of the pool, each taking the next connection: a
  // thread started per connection costs more than the call under the
  // emulator.
  std::vector<std::thread> callers;
  for (unsigned part = 0; part < nw_client::kMaxCalls; ++part)
    callers.emplace_back([s, part] {
      std::vector<uint8_t> buffer(sizeof(nw_client_request) + NW_CLIENT_MAX_MEMORY);
      for (;;) {
        int c = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
          // Out of descriptors or the like: a pause, not a spin.
          if (errno != EINTR && errno != ECONNABORTED) usleep(10000);
          continue;
        }
        // A caller that neither sends nor reads holds its part only so long.
        timeval limit{10, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        serve(c, part, buffer);
        close(c);
      }
    });
  for (std::thread &t : callers) t.join();
}
