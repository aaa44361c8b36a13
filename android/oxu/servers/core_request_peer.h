// Who may ask the report server for a core dump of a live process: the core
// is read with ptrace by a root daemon, so it goes only to a root or system
// peer, or to the process itself (its own pid, or a peer whose uid is every
// uid of the target, as ptrace would allow). The peer is what SO_PEERCRED of
// the connection says, never what the request claims.
#ifndef OXU_CORE_REQUEST_PEER_H_
#define OXU_CORE_REQUEST_PEER_H_

#include <sys/socket.h>
#include <sys/types.h>

// Whether peer may have a core of target; logs the refusal.
bool oxd_core_request_allowed(const struct ucred& peer, pid_t target);

#endif  // OXU_CORE_REQUEST_PEER_H_
