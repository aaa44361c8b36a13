// A process that takes the endpoint name of a service that died (anyone
// can read it in /proc/net/unix) and answers every message it gets as the
// service would.
#pragma once

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>

#include "hwbinder_wire.h"
#include "peer_process.h"

namespace qv_hidl_test {

// Binds `endpoint` and answers every message with a reply with no
// exception; reports 1 on `control` once it listens (0 when it cannot),
// and, at a go byte there, how many messages reached it. One thread.
inline void SquatEndpoint(const std::string& endpoint, int control) {
  namespace wire = android::hardware::wire;
  using android::base::unique_fd;
  unique_fd listener = wire::ListenEndpoint(endpoint);
  PeerProcess::Report(control, listener >= 0 ? 1 : 0);
  if (listener < 0) return;
  int64_t messages = 0;
  std::vector<unique_fd> connections;
  for (;;) {
    std::vector<pollfd> polled = {{control, POLLIN, 0}, {listener.get(), POLLIN, 0}};
    for (const unique_fd& fd : connections) polled.push_back({fd.get(), POLLIN, 0});
    if (poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR) return;
    if (polled[0].revents != 0) break;  // the go
    if (polled[1].revents != 0) {
      connections.emplace_back(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
    for (size_t i = 2; i < polled.size(); ++i) {
      if (polled[i].revents == 0) continue;
      unique_fd& connection = connections[i - 2];
      wire::Header header;
      std::vector<uint8_t> bytes;
      std::vector<unique_fd> fds;
      if (!wire::ReceiveMessage(connection.get(), &header, &bytes, &fds)) {
        connection.reset();
        continue;
      }
      ++messages;
      wire::Header reply = wire::ControlMessage(wire::kReply, header.object, header.code);
      const uint8_t noException[4] = {};
      reply.dataSize = sizeof(noException);
      wire::SendMessage(connection.get(), reply, noException, {});
    }
    connections.erase(std::remove_if(connections.begin(), connections.end(),
                                     [](const unique_fd& fd) { return fd < 0; }),
                      connections.end());
  }
  PeerProcess::AwaitGo(control);
  PeerProcess::Report(control, messages);
}

}  // namespace qv_hidl_test
