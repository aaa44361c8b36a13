// Whom a connection counts for when the places of connections are shared:
// the tree of processes its connecting process belongs to
// (process_tree.h), named by the process at the tree's top and watched
// through a descriptor of its own (a pidfd taken at accept), so the
// service can tell whether that process still lives. Every process a peer
// forks, a child that stays alive (running, sleeping or stopped) or one
// that connected and ended, counts for the peer that forked it, so one
// peer cannot look like many by connecting through children. Connections
// whose tree cannot be told (the connector was reaped before the accept,
// its number was taken again, or the tree's top could not be watched) or
// whose tree's top has ended (its children, handed to the line, keep the
// sockets) count for one holder together, kNoTree: such a connection can
// be made to give its place to a newcomer, never keep one.
#pragma once

#include <sys/types.h>

#include <set>

namespace nw_client {

class Connector_process {
 public:
  // The holder every connection whose tree is unknown or ended counts for.
  static constexpr pid_t kNoTree = 0;

  Connector_process() = default;
  ~Connector_process();
  Connector_process(Connector_process const &) = delete;
  Connector_process &operator=(Connector_process const &) = delete;
  Connector_process &operator=(Connector_process &&o) noexcept;

  // Watches the tree of pid, the connecting process as SO_PEERCRED gives
  // it (once), below line, the processes this service descends from.
  void watch(pid_t pid, std::set<pid_t> const &line);

  // Whom the connection counts for: the top of its tree while that
  // process lives, else kNoTree.
  pid_t holder() const;

 private:
  pid_t top_ = kNoTree;
  int pidfd_ = -1;
};

}  // namespace nw_client
