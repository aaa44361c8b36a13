// Proxies: transactions over pooled connections to the serving endpoint,
// and death notices from a connection held open to it.
#define LOG_TAG "hwbinder"

#include <hwbinder/BpHwBinder.h>

#include <sys/socket.h>
#include <unistd.h>

#include <system_error>

#include <hwbinder/Parcel.h>
#include <log/log.h>

#include "hwbinder_wire.h"
#include "transport_state.h"

namespace android {
namespace hardware {

namespace {

bool EndpointDead(const std::string& endpoint) {
  TransportState& state = Transport();
  std::lock_guard<std::mutex> lock(state.lock);
  return state.deadEndpoints.count(endpoint) != 0;
}

void MarkDead(const std::string& endpoint) {
  TransportState& state = Transport();
  std::lock_guard<std::mutex> lock(state.lock);
  state.deadEndpoints.insert(endpoint);
  state.idle.erase(endpoint);
}

// An idle connection is reused for half the serving side's idle timeout,
// so it is never used just as its peer closes it.
base::unique_fd TakeConnection(const std::string& endpoint) {
  TransportState& state = Transport();
  {
    std::lock_guard<std::mutex> lock(state.lock);
    auto it = state.idle.find(endpoint);
    const auto fresh = TransportClock::now() - state.idleTimeout / 2;
    while (it != state.idle.end() && !it->second.empty()) {
      IdleConnection connection = std::move(it->second.back());
      it->second.pop_back();
      if (connection.since > fresh) return std::move(connection.fd);
    }
  }
  return wire::ConnectEndpoint(endpoint);
}

void ReturnConnection(const std::string& endpoint, base::unique_fd fd) {
  TransportState& state = Transport();
  std::lock_guard<std::mutex> lock(state.lock);
  if (state.deadEndpoints.count(endpoint) == 0) {
    state.idle[endpoint].push_back({std::move(fd), TransportClock::now()});
  }
}

// Whether a process still serves the endpoint: it answers a ping, or says
// it refuses the connection. Bounded, so a process that hangs counts as
// gone rather than holding the caller.
bool EndpointAnswers(const std::string& endpoint) {
  base::unique_fd probe = wire::ConnectEndpoint(endpoint);
  if (probe < 0) return false;
  timeval timeout = {5, 0};
  setsockopt(probe.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  wire::Header answer = {};
  return wire::ExchangeControl(probe.get(), wire::ControlMessage(wire::kPing), &answer) ||
         answer.kind == wire::kRefused;
}

// A call's connection failed after it was made: the process is gone (the
// endpoint dead from now on), or it lives and only this call failed (it
// refused the connection or dropped it).
status_t ConnectionFailed(const std::string& endpoint) {
  if (EndpointAnswers(endpoint)) return FAILED_TRANSACTION;
  MarkDead(endpoint);
  return DEAD_OBJECT;
}

}  // namespace

sp<BpHwBinder> BpHwBinder::create(const std::string& endpoint, uint64_t object) {
  TransportState& state = Transport();
  std::lock_guard<std::mutex> lock(state.lock);
  wp<BpHwBinder>& slot = state.proxies[{endpoint, object}];
  sp<BpHwBinder> proxy = slot.promote();
  if (proxy == nullptr) {
    proxy = new BpHwBinder(endpoint, object);
    slot = proxy;
  }
  // Counted under the transport's lock, which the destructor also takes
  // before it reads the count.
  ++proxy->mReceived;
  return proxy;
}

sp<BpHwBinder> BpHwBinder::createForwarded(const std::string& endpoint, uint64_t object,
                                           pid_t from) {
  sp<BpHwBinder> proxy;
  {
    TransportState& state = Transport();
    std::lock_guard<std::mutex> lock(state.lock);
    wp<BpHwBinder>& slot = state.proxies[{endpoint, object}];
    proxy = slot.promote();
    if (proxy == nullptr) {
      proxy = new BpHwBinder(endpoint, object);
      slot = proxy;
    }
  }
  // Counted here only once the owner counted it: what goes back with the
  // proxy is what the owner holds for this process.
  if (object == 0 || EndpointDead(endpoint)) return proxy;
  base::unique_fd connection = TakeConnection(endpoint);
  if (connection < 0) return proxy;
  wire::Header answer = {};
  if (!wire::ExchangeControl(connection.get(),
                             wire::ControlMessage(wire::kAcquire, object,
                                                  static_cast<uint32_t>(from)),
                             &answer)) {
    return proxy;
  }
  ReturnConnection(endpoint, std::move(connection));
  if (answer.status == OK) {
    std::lock_guard<std::mutex> lock(Transport().lock);
    ++proxy->mReceived;
  }
  return proxy;
}

BpHwBinder::BpHwBinder(const std::string& endpoint, uint64_t object)
    : mEndpoint(endpoint), mObject(object) {}

BpHwBinder::~BpHwBinder() {
  {
    std::lock_guard<std::mutex> lock(mLock);
    mObituariesSent = true;
    if (mWatchFd >= 0) shutdown(mWatchFd, SHUT_RDWR);
  }
  if (mWatcher.joinable()) {
    if (mWatcher.get_id() == std::this_thread::get_id()) {
      mWatcher.detach();
    } else {
      mWatcher.join();
    }
  }
  if (mWatchFd >= 0) close(mWatchFd);
  {
    TransportState& state = Transport();
    std::lock_guard<std::mutex> lock(state.lock);
    auto it = state.proxies.find({mEndpoint, mObject});
    if (it != state.proxies.end() && it->second.unsafe_get() == this) state.proxies.erase(it);
  }
  giveBackReferences();
}

void BpHwBinder::giveBackReferences() {
  uint64_t count;
  {
    std::lock_guard<std::mutex> lock(Transport().lock);
    count = mReceived;
  }
  // The context object is not counted; a dead owner needs nothing back.
  if (count == 0 || mObject == 0 || EndpointDead(mEndpoint)) return;
  base::unique_fd connection = TakeConnection(mEndpoint);
  if (connection < 0) return;
  wire::Header header = {};
  header.magic = wire::kMagic;
  header.kind = wire::kRelease;
  header.object = mObject;
  header.code = static_cast<uint32_t>(count);
  if (wire::SendMessage(connection, header, nullptr, {})) {
    ReturnConnection(mEndpoint, std::move(connection));
  }
}

void BpHwBinder::acquireForForwarding() {
  if (mObject == 0 || EndpointDead(mEndpoint)) return;
  base::unique_fd connection = TakeConnection(mEndpoint);
  if (connection < 0) return;
  // No answer: the owner is gone, and the copy will find it dead.
  if (wire::ExchangeControl(connection.get(), wire::ControlMessage(wire::kAcquire, mObject, 0))) {
    ReturnConnection(mEndpoint, std::move(connection));
  }
}

bool BpHwBinder::isDead() const { return EndpointDead(mEndpoint); }

status_t BpHwBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                              TransactCallback callback) {
  if (EndpointDead(mEndpoint)) return DEAD_OBJECT;
  base::unique_fd connection = TakeConnection(mEndpoint);
  if (connection < 0) {
    MarkDead(mEndpoint);
    return DEAD_OBJECT;
  }
  CreditReferences(data, wire::PeerPid(connection.get()));
  wire::Header header = {};
  header.magic = wire::kMagic;
  header.kind = wire::kCall;
  header.object = mObject;
  header.code = code;
  header.flags = flags;
  header.dataSize = static_cast<uint32_t>(data.dataSize());
  std::vector<int> fds = data.fds();
  header.fdCount = static_cast<uint32_t>(fds.size());
  if (!wire::SendMessage(connection, header, data.data(), fds)) {
    return ConnectionFailed(mEndpoint);
  }
  if ((flags & FLAG_ONEWAY) != 0) {
    ReturnConnection(mEndpoint, std::move(connection));
    return OK;
  }
  wire::Header answer;
  std::vector<uint8_t> bytes;
  std::vector<base::unique_fd> received;
  if (!wire::ReceiveMessage(connection, &answer, &bytes, &received) ||
      answer.kind != wire::kReply) {
    return ConnectionFailed(mEndpoint);
  }
  const pid_t sender = wire::PeerPid(connection.get());
  ReturnConnection(mEndpoint, std::move(connection));
  if (answer.status != OK) return answer.status;
  Parcel ignored;
  Parcel* target = reply != nullptr ? reply : &ignored;
  status_t err = target->setFromWire(std::move(bytes), std::move(received));
  target->setSender(sender);
  if (err == OK && callback) callback(*target);
  return err;
}

status_t BpHwBinder::linkToDeath(const sp<DeathRecipient>& recipient, void* cookie, uint32_t) {
  if (recipient == nullptr) return BAD_VALUE;
  std::lock_guard<std::mutex> lock(mLock);
  if (mObituariesSent || EndpointDead(mEndpoint)) return DEAD_OBJECT;
  if (mWatchFd < 0) {
    base::unique_fd watch = wire::ConnectEndpoint(mEndpoint);
    if (watch < 0) {
      MarkDead(mEndpoint);
      return DEAD_OBJECT;
    }
    // Announced as a watch, so the serving side keeps it open however long
    // it stays silent.
    timeval bound = {5, 0};
    setsockopt(watch.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
    if (!wire::ExchangeControl(watch.get(), wire::ControlMessage(wire::kWatch, mObject))) {
      return ConnectionFailed(mEndpoint);
    }
    timeval forever = {0, 0};
    setsockopt(watch.get(), SOL_SOCKET, SO_RCVTIMEO, &forever, sizeof(forever));
    mWatchFd = watch.release();
    try {
      mWatcher = std::thread(&BpHwBinder::watchForDeath, this);
    } catch (const std::system_error& e) {
      // No thread to watch with (out of threads or memory): the caller
      // hears so, which beats the process aborting in a serving thread.
      ALOGE("cannot watch %s for its death: %s", mEndpoint.c_str(), e.what());
      close(mWatchFd);
      mWatchFd = -1;
      return WOULD_BLOCK;
    }
  }
  mObituaries.push_back({recipient, cookie});
  return OK;
}

status_t BpHwBinder::unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie, uint32_t,
                                   wp<DeathRecipient>* outRecipient) {
  std::lock_guard<std::mutex> lock(mLock);
  if (mObituariesSent) return DEAD_OBJECT;
  for (auto it = mObituaries.begin(); it != mObituaries.end(); ++it) {
    if (it->recipient == recipient && (cookie == nullptr || it->cookie == cookie)) {
      if (outRecipient != nullptr) *outRecipient = it->recipient;
      mObituaries.erase(it);
      return OK;
    }
  }
  return NAME_NOT_FOUND;
}

void BpHwBinder::watchForDeath() {
  // The serving process never writes on this connection: it ends only when
  // that process does (or when this proxy goes away).
  uint8_t byte;
  ssize_t n;
  do {
    n = recv(mWatchFd, &byte, 1, 0);
  } while (n < 0 && errno == EINTR);
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (mObituariesSent) return;  // this proxy is going away
  }
  // The watch ends only with the process; should it still answer, it is
  // not dead, and its recipients hear nothing.
  if (EndpointAnswers(mEndpoint)) {
    ALOGE("death watch of %s ended while it still answers", mEndpoint.c_str());
    return;
  }
  sendObituaries();
}

void BpHwBinder::sendObituaries() {
  std::vector<Obituary> obituaries;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (mObituariesSent) return;
    mObituariesSent = true;
    obituaries.swap(mObituaries);
  }
  MarkDead(mEndpoint);
  wp<IBinder> who(this);
  for (const Obituary& obituary : obituaries) {
    sp<DeathRecipient> recipient = obituary.recipient.promote();
    if (recipient != nullptr) recipient->binderDied(who);
  }
}

}  // namespace hardware
}  // namespace android
