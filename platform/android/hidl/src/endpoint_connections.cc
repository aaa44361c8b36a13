// This process's connections to the endpoints it calls (see
// endpoint_connections.h).
#define LOG_TAG "hwbinder"

#include "endpoint_connections.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include <log/log.h>

#include "hwbinder_wire.h"
#include "process_identity.h"
#include "transport_state.h"

namespace android {
namespace hardware {

namespace {

// Connections the calling thread holds. A thread that holds one never
// waits for another (the calls it would wait for may be its own kind,
// each holding one and waiting too): it opens one past the bound, and a
// refusal of that one fails its exchange.
thread_local int tHeld = 0;

// The calling thread's deadline (CallDeadline), if any.
thread_local std::optional<std::chrono::steady_clock::time_point> tDeadline;

// Closes what nobody can take any more: idle connections once no proxy is
// left to call there (or its process is gone), and the record itself once
// no connection is open either.
void TidyLocked(TransportState& state, std::map<std::string, EndpointRecord>::iterator it) {
  EndpointRecord& record = it->second;
  if (record.proxies == 0 || record.dead) {
    record.open -= record.idle.size();
    record.idle.clear();
  }
  if (record.proxies == 0 && record.open == 0) state.endpoints.erase(it);
  state.connectionFree.notify_all();
}

void TidyLocked(TransportState& state, const std::string& endpoint) {
  auto it = state.endpoints.find(endpoint);
  if (it != state.endpoints.end()) TidyLocked(state, it);
}

void MarkDeadLocked(TransportState& state, const std::string& endpoint) {
  auto it = state.endpoints.find(endpoint);
  // Nothing of ours is there: nothing to mark.
  if (it == state.endpoints.end()) return;
  it->second.dead = true;
  TidyLocked(state, it);
}

// An idle connection to the endpoint (one is reused for half the serving
// side's idle timeout, so never just as its peer closes it), or a new one
// while this process has fewer than kMaxConnectionsPerEndpoint open there,
// or else one of them once a call gives it back. After a refusal
// (`mayOpen` false) only one given back will do, and with none open there
// is nothing to wait for: WOULD_BLOCK.
status_t Take(const std::string& endpoint, const EndpointOwner& owner, bool mayOpen,
              EndpointConnection* out) {
  TransportState& state = Transport();
  std::unique_lock<std::mutex> lock(state.lock);
  for (;;) {
    if (CallDeadline::ranOut()) return TIMED_OUT;
    // Looked up again after each wait: a record nothing holds goes.
    EndpointRecord& record = state.endpoints[endpoint];
    if (record.dead) {
      TidyLocked(state, endpoint);
      return DEAD_OBJECT;
    }
    const auto fresh = TransportClock::now() - state.idleTimeout / 2;
    while (!record.idle.empty()) {
      IdleConnection connection = std::move(record.idle.back());
      record.idle.pop_back();
      if (connection.since > fresh) {
        ++tHeld;
        *out = EndpointConnection(endpoint, std::move(connection.fd));
        return OK;
      }
      --record.open;
    }
    if (mayOpen && (record.open < kMaxConnectionsPerEndpoint || tHeld > 0)) {
      ++record.open;
      ++tHeld;
      lock.unlock();
      const bool ownersPid = OwnerHoldsItsPid(owner);
      base::unique_fd fd;
      if (ownersPid) {
        fd = wire::ConnectEndpoint(endpoint, CallDeadline::left().value_or(wire::kConnectBound));
      }
      const int error = errno;
      const bool connected = fd >= 0 || !ownersPid;
      const bool owned = fd >= 0 && ReachesOwner(fd.get(), owner);
      if (owned) {
        *out = EndpointConnection(endpoint, std::move(fd));
        return OK;
      }
      fd.reset();
      --tHeld;
      lock.lock();
      // Still there: this connection was open.
      --state.endpoints[endpoint].open;
      TidyLocked(state, endpoint);
      if (connected) {
        // Connected, to another process than the one the reference names:
        // nothing of this call goes there.
        ALOGE("%s is served by another process than %d now", endpoint.c_str(), owner.pid);
        return DEAD_OBJECT;
      }
      if (error == ECONNREFUSED) {
        MarkDeadLocked(state, endpoint);
        return DEAD_OBJECT;
      }
      if (error == EAGAIN) return TIMED_OUT;
      ALOGE("cannot connect to %s: %s", endpoint.c_str(), strerror(error));
      return FAILED_TRANSACTION;
    }
    if ((!mayOpen && record.open == 0) || tHeld > 0) {
      TidyLocked(state, endpoint);
      return WOULD_BLOCK;
    }
    if (tDeadline) {
      state.connectionFree.wait_until(lock, *tDeadline);
    } else {
      state.connectionFree.wait(lock);
    }
  }
}

}  // namespace

CallDeadline::CallDeadline(std::chrono::milliseconds bound) : mOuter(tDeadline) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  if (!tDeadline || deadline < *tDeadline) tDeadline = deadline;
}

CallDeadline::~CallDeadline() { tDeadline = mOuter; }

std::optional<std::chrono::milliseconds> CallDeadline::left() {
  if (!tDeadline) return std::nullopt;
  const auto rest = std::chrono::ceil<std::chrono::milliseconds>(
      *tDeadline - std::chrono::steady_clock::now());
  return std::max(rest, std::chrono::milliseconds(1));
}

bool CallDeadline::apply(int fd) {
  timeval limit = {0, 0};
  bool inTime = true;
  if (const auto rest = left()) {
    if (ranOut()) {
      // The shortest wait (0 would be none at all): only what is there
      // already is taken.
      limit.tv_usec = 1;
      inTime = false;
    } else {
      limit.tv_sec = static_cast<time_t>(rest->count() / 1000);
      limit.tv_usec = static_cast<suseconds_t>(rest->count() % 1000 * 1000);
    }
  }
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  return inTime;
}

bool CallDeadline::ranOut() {
  return tDeadline && std::chrono::steady_clock::now() >= *tDeadline;
}

EndpointConnection::EndpointConnection(std::string endpoint, base::unique_fd fd)
    : mEndpoint(std::move(endpoint)), mFd(std::move(fd)) {}

EndpointConnection::EndpointConnection(EndpointConnection&& other) noexcept
    : mEndpoint(std::move(other.mEndpoint)), mFd(std::move(other.mFd)) {}

EndpointConnection& EndpointConnection::operator=(EndpointConnection&& other) noexcept {
  if (this != &other) {
    close();
    mEndpoint = std::move(other.mEndpoint);
    mFd = std::move(other.mFd);
  }
  return *this;
}

EndpointConnection::~EndpointConnection() { close(); }

pid_t EndpointConnection::peer() const { return wire::PeerPid(mFd.get()); }

void EndpointConnection::close() {
  if (mFd < 0) return;
  mFd.reset();
  --tHeld;
  TransportState& state = Transport();
  std::lock_guard<std::mutex> lock(state.lock);
  // Still there: this connection was open.
  --state.endpoints[mEndpoint].open;
  TidyLocked(state, mEndpoint);
}

void EndpointConnection::giveBack() {
  if (mFd < 0) return;
  TransportState& state = Transport();
  std::lock_guard<std::mutex> lock(state.lock);
  // Still there: this connection was open. Kept only for a proxy to take.
  EndpointRecord& record = state.endpoints[mEndpoint];
  record.idle.push_back({std::move(mFd), TransportClock::now()});
  --tHeld;
  TidyLocked(state, mEndpoint);
}

status_t ExchangeWithEndpoint(const std::string& endpoint, const EndpointOwner& owner,
                              const std::function<Exchanged(EndpointConnection&)>& exchange) {
  bool mayOpen = true;
  for (;;) {
    EndpointConnection connection;
    const status_t taken = Take(endpoint, owner, mayOpen, &connection);
    if (taken != OK) return taken;
    if (!CallDeadline::apply(connection.get())) return TIMED_OUT;
    const Exchanged exchanged = exchange(connection);
    if (exchanged == Exchanged::kBroken && CallDeadline::ranOut()) return TIMED_OUT;
    switch (exchanged) {
      case Exchanged::kDone:
        // Given back without the deadline, which was this call's alone.
        if (CallDeadline::left()) {
          timeval none = {0, 0};
          setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof(none));
          setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &none, sizeof(none));
        }
        connection.giveBack();
        return OK;
      case Exchanged::kRefused:
        mayOpen = false;
        break;
      case Exchanged::kBroken:
        connection = EndpointConnection();
        return ConnectionFailed(endpoint, owner);
      case Exchanged::kUnanswered:
        return TIMED_OUT;
    }
  }
}

bool EndpointDead(const std::string& endpoint) {
  TransportState& state = Transport();
  std::lock_guard<std::mutex> lock(state.lock);
  auto it = state.endpoints.find(endpoint);
  return it != state.endpoints.end() && it->second.dead;
}

void MarkDead(const std::string& endpoint) {
  TransportState& state = Transport();
  std::lock_guard<std::mutex> lock(state.lock);
  MarkDeadLocked(state, endpoint);
}

void ProxyMadeLocked(TransportState& state, const std::string& endpoint) {
  ++state.endpoints[endpoint].proxies;
}

void ProxyGone(const std::string& endpoint) {
  TransportState& state = Transport();
  std::lock_guard<std::mutex> lock(state.lock);
  auto it = state.endpoints.find(endpoint);
  if (it == state.endpoints.end()) return;
  --it->second.proxies;
  TidyLocked(state, it);
}

bool OwnerHoldsItsPid(const EndpointOwner& owner) {
  return owner.pid <= 0 || owner.start == 0 || ProcessStartTime(owner.pid) == owner.start;
}

bool ReachesOwner(int fd, const EndpointOwner& owner) {
  return owner.pid <= 0 || wire::PeerPid(fd) == owner.pid;
}

bool EndpointGone(const std::string& endpoint, const EndpointOwner& owner) {
  // A process that ends resets the connections it had not accepted yet, so
  // a connection closed without an answer is looked at again: the next
  // one is refused by the kernel once the process is gone.
  constexpr int kLooks = 8;
  constexpr auto kProbeBound = std::chrono::seconds(5);
  for (int look = 0; look < kLooks; ++look) {
    // Another process has its pid: the owner is gone.
    if (!OwnerHoldsItsPid(owner)) return true;
    base::unique_fd probe = wire::ConnectEndpoint(endpoint, kProbeBound);
    if (probe < 0) return errno == ECONNREFUSED;
    // Another process took the name: the owner is gone.
    if (!ReachesOwner(probe.get(), owner)) return true;
    timeval timeout = {kProbeBound.count(), 0};
    setsockopt(probe.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    wire::SendMessage(probe.get(), wire::ControlMessage(wire::kPing), nullptr, {});
    wire::Header answer = {};
    std::vector<uint8_t> bytes;
    std::vector<base::unique_fd> fds;
    errno = 0;
    // Any answer (kReply, kRefused) says it is there; so does none in time.
    if (wire::ReceiveMessage(probe.get(), &answer, &bytes, &fds)) return false;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
  }
  return false;
}

status_t ConnectionFailed(const std::string& endpoint, const EndpointOwner& owner) {
  if (!EndpointGone(endpoint, owner)) return FAILED_TRANSACTION;
  MarkDead(endpoint);
  return DEAD_OBJECT;
}

}  // namespace hardware
}  // namespace android
