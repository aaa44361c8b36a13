// This process's connections to the endpoints it calls. Each endpoint gets
// at most kMaxConnectionsPerEndpoint, reused while fresh; a call past them
// waits for one. A connection the serving process refused (it answers
// kRefused when this process or its user holds all it may, or it has no
// descriptor or thread left) is a refusal, never a death: the call waits
// for a connection of its own calls, or, with none to wait for, fails with
// WOULD_BLOCK. An endpoint is dead only once nothing listens there.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <android-base/unique_fd.h>
#include <hwbinder/BpHwBinder.h>
#include <utils/Errors.h>

namespace android {
namespace hardware {

struct TransportState;

// A connection taken for one exchange: closed when it goes, unless given
// back for reuse.
class EndpointConnection {
 public:
  EndpointConnection() = default;
  EndpointConnection(std::string endpoint, base::unique_fd fd);
  EndpointConnection(EndpointConnection&& other) noexcept;
  EndpointConnection& operator=(EndpointConnection&& other) noexcept;
  ~EndpointConnection();

  int get() const { return mFd.get(); }
  // The serving process (the kernel's pid of the connection).
  pid_t peer() const;
  void giveBack();

 private:
  void close();

  std::string mEndpoint;
  base::unique_fd mFd;
};

// A deadline on the calling thread's exchanges while it lives (nested ones
// keep the earlier): the connect, the wait for a connection, every send
// and every wait for an answer end by it, and an exchange that ran out of
// it is kUnanswered (its connection is closed: it is out of step).
class CallDeadline {
 public:
  explicit CallDeadline(std::chrono::milliseconds bound);
  ~CallDeadline();
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

  // What is left of the calling thread's deadline (at least 1 ms while one
  // is set, so that 0 never means "no time-out"), or none.
  static std::optional<std::chrono::milliseconds> left();
  // Puts the rest of the thread's deadline on the socket's sends and
  // receives (none: no time-out). A socket option is a wait per call, not
  // a deadline: each exchange puts what is left again before every step
  // that may wait. False when the deadline has passed; the socket then
  // takes only what is there already.
  static bool apply(int fd);
  // Whether the deadline passed (what a failed send or receive on a socket
  // it was applied to means with errno EAGAIN).
  static bool ranOut();

 private:
  std::optional<std::chrono::steady_clock::time_point> mOuter;
};

// kUnanswered: no answer came within the exchange's own bound (the
// connection is out of step and is closed; the call fails with TIMED_OUT).
enum class Exchanged { kDone, kRefused, kBroken, kUnanswered };

// Runs `exchange` on a connection to the endpoint and gives the connection
// back when it is kDone. `owner` is the pid of the process that serves the
// endpoint, as the reference to it said (0: not known): a new connection
// whose listener (the kernel's peer) is another process reaches whoever
// took the name after the owner ended, and fails the call with
// DEAD_OBJECT unsent. A refused connection is closed and the exchange
// runs again on another, which is only ever one this process had open
// already (never sent twice: a refused connection's message was not read).
// A broken one fails the call: DEAD_OBJECT when the process is gone,
// FAILED_TRANSACTION when it still listens.
status_t ExchangeWithEndpoint(const std::string& endpoint, const EndpointOwner& owner,
                              const std::function<Exchanged(EndpointConnection&)>& exchange);

bool EndpointDead(const std::string& endpoint);
void MarkDead(const std::string& endpoint);
// A proxy of an object at the endpoint was made (under the transport's
// lock) or went: once none is left, its idle connections are closed, and
// its record goes with its last open connection.
void ProxyMadeLocked(TransportState& state, const std::string& endpoint);
void ProxyGone(const std::string& endpoint);
// Whether the endpoint's process is gone (nothing listens there any more,
// or another process than `owner`, when known, does). A process that lives
// but does not answer, is slow or refuses is not.
bool EndpointGone(const std::string& endpoint, const EndpointOwner& owner);
// A connection that could not be made or broke: DEAD_OBJECT (and the
// endpoint dead from now on) when its process is gone, else
// FAILED_TRANSACTION.
status_t ConnectionFailed(const std::string& endpoint, const EndpointOwner& owner);
// Whether the process that has the owner's pid now is the owner (it
// started when the owner did: one that took a pid reused since the owner
// ended started later). Asked just before each new connection, whose
// listener ReachesOwner then checks by the kernel's pid, so that reading
// /proc does not stand between a connect and its first message (a serving
// process bounds a connection by the first message there as it accepts
// it). True when the owner is not known.
bool OwnerHoldsItsPid(const EndpointOwner& owner);
// Whether a new connection reaches the endpoint's owner: the kernel's pid
// of its listener (any listener when the owner is not known).
bool ReachesOwner(int fd, const EndpointOwner& owner);

}  // namespace hardware
}  // namespace android
