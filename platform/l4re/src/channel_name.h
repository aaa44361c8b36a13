// The name a server gives each reply channel it takes, and the server end
// of each gate it binds to a thread: an abstract socket name of its own
// process, bound on its end, so the caller's end shows whose it is: who
// holds a call (<l4/host/call_partner.h>), and whether the task serving a
// gate is still there. The two kinds are told apart by the name, so a
// wait on the one never passes for a wait on the other.
#pragma once

#include <stdint.h>
#include <sys/types.h>

namespace l4host {

enum class End_kind { Channel, Gate };

// Names the server's end of a reply channel or a gate; one that cannot be
// named, or was named before, stays as it was (the first binder of a gate
// names it; waits on an end named by nobody count as nobody's service).
enum class Named {
  kBefore,     // by this task, earlier
  kNow,        // by this task now, or by nobody (it could not be named)
  kByAnother,  // by another task, earlier
};
Named name_end(int fd, End_kind kind);

// The name's parts: the naming task and its number for the channel.
struct Channel_name {
  pid_t server;
  uint64_t number;
};
// Of the socket name a getsockname or getpeername call gave; false when it
// is no name of that kind.
bool parse_end_name(char const *path, unsigned len, End_kind kind, Channel_name *n);
// The name of the socket's own end (peer: of the end it is connected to)
// parsed as above; false when it has no name of that kind.
bool end_name(int fd, bool peer, End_kind kind, Channel_name *n);

// Whether the task that bound the gate (whose client end this is) to a
// thread has ended: nobody serves what is queued there any more. False
// for a gate never bound, or whose binder still runs.
bool gate_binder_gone(int client);

}  // namespace l4host
