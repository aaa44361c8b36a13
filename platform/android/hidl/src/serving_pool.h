// The threads that serve this process's endpoint. One thread polls the
// listening socket and every connection and reads what has arrived of each
// connection's message without waiting; once a whole message is there, one
// of at most the configured number of worker threads handles it and gives
// the connection back to the poll, which sends what the peer did not take
// at once of the answer as it takes it. A peer that sends or reads slowly
// holds no worker; a message must be whole, and an answer taken, within
// its deadline. Idle connections cost a descriptor, not a thread, and are closed
// after the idle timeout; a proxy's death watch is kept as long as its peer
// keeps it. What one peer process, one user and all peers may hold
// (connections, watches, bytes and descriptors of messages arriving and of
// one-way calls waiting) is bounded, with a reserve kept for processes
// that hold nothing (peer_bounds.h).
//
// One-way calls do not hold up their connection: each object has a queue
// of them, run one at a time in arrival order by the workers, so a one-way
// handler that blocks delays only later one-way calls to the same object.
//
// A connection that cannot be served (past a bound, no descriptor left to
// accept it, no worker thread could be started) is answered kRefused and
// closed; nothing aborts the process.
#pragma once

#include <android-base/unique_fd.h>

namespace android {
namespace hardware {

class ServingPool;

// Starts serving on the listening socket; null (and nothing started) when
// the polling thread cannot be started.
ServingPool* StartServingPool(base::unique_fd listener);

// The calling thread, when it is one of this process's serving threads,
// is about to wait on another process (within a bound): the pool may start
// another in its place, at most ScopedCallBound::kMaxLentThreads lent at
// once. True when it was lent; EndLending once the wait is over (a thread
// past the maximum then ends after its work).
bool LendServingThread();
void EndLending();

}  // namespace hardware
}  // namespace android
