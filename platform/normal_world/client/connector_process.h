// The process that made a connection, watched through a descriptor of its
// own (a pidfd taken at accept), so the service can tell whether it still
// lives. A connection outlives its maker when the maker handed the socket
// on or connected a socket another process keeps (a short-lived child
// connecting its parent's socket): such a connection is held by a process
// the kernel does not name, and the service counts all of them as one
// holder, so one process cannot look like many by connecting through
// children.
#pragma once

#include <sys/types.h>

namespace nw_client {

class Connector_process {
 public:
  // The holder every connection whose maker has ended counts for.
  static constexpr pid_t kEnded = 0;

  Connector_process() = default;
  ~Connector_process();
  Connector_process(Connector_process const &) = delete;
  Connector_process &operator=(Connector_process const &) = delete;
  Connector_process &operator=(Connector_process &&o) noexcept;

  // Watches pid, the connecting process as SO_PEERCRED gives it (once).
  void watch(pid_t pid);

  // Whom the connection counts for: the maker while it lives, kEnded once
  // it has ended (a zombie too), when it was gone at accept already, or
  // when it could not be watched (unknown counts as ended: such a
  // connection can be made to give its place to a newcomer, never keep
  // one).
  pid_t holder() const;

 private:
  pid_t pid_ = kEnded;
  int pidfd_ = -1;
};

}  // namespace nw_client
