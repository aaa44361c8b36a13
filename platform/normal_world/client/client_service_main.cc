// nw_client_service SOCKET
// The normal world's client service, a task beside the driver simulator
// (it holds "nw_control"): once the TEE is up it registers the parameter
// pool and serves the local seqpacket socket SOCKET (mode 0600), on which
// a command-line client (nw_tee_client) sends opens, invokes and closes,
// one after another on its connection, which owns the sessions it opened
// (nw_client_protocol.h). Up to nw_client::kMaxCalls calls are carried out
// at the same time, kSpareCalls more for TAs with nothing in flight and
// kCloseCalls for the closes of ended clients;
// a connection takes a caller only with its whole request
// (request_server.h). Prints "nw_client_service: serving SOCKET"
// when it serves.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "client_call.h"
#include "request_server.h"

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
  nw_client::Request_server(s).run();
  return 1;
}
