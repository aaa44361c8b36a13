// Which tree of processes a local peer belongs to, as the kernel's process
// records (/proc/PID/stat) tell it. Processes are cheap: one peer can fork
// as many as it likes, and each has a pid of its own, so a share bound to
// the pid is a share a peer multiplies at will. A fork stays below its
// parent, though: the tree a process hangs in, up to the line of
// processes that started this service (init on the device, the launcher
// in the tests), is one party however many processes it makes.
//
// Not seen: a process whose parent ended before it connected has been
// handed to the line (to init, or to a sub-reaper on it) and starts a
// tree of its own; nothing the kernel keeps tells it from a process the
// line started itself. Only this service's own user and root may connect
// (request_server.cc), and either could stop the service outright: the
// share keeps a greedy client from crowding out the others, it is no wall
// against one of them bent on harm.
#pragma once

#include <sys/types.h>

#include <set>

namespace nw_client {

// The processes this one descends from (its parent, its parent's parent,
// up to the first process), read once.
std::set<pid_t> own_line();

// The process of pid's tree that hangs directly from line (pid itself
// when its parent is on the line, or when pid is on it), with its start
// time in *start; 0 when that cannot be told: pid or an ancestor is gone,
// a parent read later started after its child (its number was taken
// again meanwhile), or the tree is deeper than kMaxDepth.
pid_t tree_top(pid_t pid, std::set<pid_t> const &line, unsigned long long *start);

// The start time of the process numbered pid (clock ticks after boot), so
// a number taken again by a later process is told apart; false when there
// is none.
bool start_time(pid_t pid, unsigned long long *start);

constexpr unsigned kMaxDepth = 64;

}  // namespace nw_client
