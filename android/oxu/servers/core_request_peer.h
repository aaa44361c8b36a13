// Who may ask the report server for a core dump of a live process: the core
// is read with ptrace by a root daemon, so it goes only to a root or system
// peer, or to a peer that ptrace itself would let at the target: every uid
// of the target (real, effective, saved, file system) is the peer's uid,
// every gid is the peer's gid, and the target is dumpable. The peer is what
// SO_PEERCRED of the connection says, never what the request claims; its
// pid is not trusted (it may have run a set-id program since it connected).
// The target is held by a pidfd taken once, so the checks and the dump are
// of one process even if its number is reused.
#ifndef OXU_CORE_REQUEST_PEER_H_
#define OXU_CORE_REQUEST_PEER_H_

#include <sys/socket.h>
#include <sys/types.h>

#include "process_handle.h"

// Whether peer may have a core of target; logs the refusal.
bool oxd_core_request_allowed(const struct ucred& peer, const ProcessHandle& target);

#endif  // OXU_CORE_REQUEST_PEER_H_
