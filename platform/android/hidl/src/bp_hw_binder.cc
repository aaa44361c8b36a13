// Proxies: transactions over pooled connections to the serving endpoint,
// and death notices from a connection held open to it.
#define LOG_TAG "hwbinder"

#include <hwbinder/BpHwBinder.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <hwbinder/Parcel.h>
#include <log/log.h>

#include "endpoint_connections.h"
#include "hwbinder_wire.h"
#include "transport_state.h"

namespace android {
namespace hardware {

sp<BpHwBinder> BpHwBinder::findOrMake(const std::string& endpoint, uint64_t object,
                                      EndpointOwner owner) {
  TransportState& state = Transport();
  std::lock_guard<std::mutex> lock(state.lock);
  wp<BpHwBinder>& slot = state.proxies[{endpoint, object}];
  sp<BpHwBinder> proxy = slot.promote();
  // A reference naming another owner is another proxy: each keeps to its
  // own.
  if (proxy == nullptr || proxy->mOwner.pid != owner.pid ||
      proxy->mOwner.start != owner.start) {
    proxy = new BpHwBinder(endpoint, object, owner);
    slot = proxy;
    ProxyMadeLocked(state, endpoint);
  }
  return proxy;
}

sp<BpHwBinder> BpHwBinder::create(const std::string& endpoint, uint64_t object,
                                  EndpointOwner owner) {
  sp<BpHwBinder> proxy = findOrMake(endpoint, object, owner);
  // Counted under the transport's lock, which the destructor also takes
  // before it reads the count.
  std::lock_guard<std::mutex> lock(Transport().lock);
  ++proxy->mReceived;
  return proxy;
}

sp<BpHwBinder> BpHwBinder::createForwarded(const std::string& endpoint, uint64_t object,
                                           EndpointOwner owner, pid_t from) {
  sp<BpHwBinder> proxy = findOrMake(endpoint, object, owner);
  // Counted here only once the owner counted it: what goes back with the
  // proxy is what the owner holds for this process.
  if (object == 0 || EndpointDead(endpoint)) return proxy;
  wire::Header answer = {};
  // Bounded, the connect included: a stopped owner (its queue of
  // connections full or not) costs this look-up that long, not for ever.
  CallDeadline bound(kAcquireAnswerBound);
  const status_t sent = ExchangeWithEndpoint(endpoint, owner, [&](EndpointConnection& connection) {
    errno = 0;
    if (!wire::ExchangeControl(connection.get(),
                               wire::ControlMessage(wire::kAcquire, object,
                                                    static_cast<uint32_t>(from)),
                               &answer)) {
      if (answer.kind == wire::kRefused) return Exchanged::kRefused;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Exchanged::kUnanswered
                                                     : Exchanged::kBroken;
    }
    return Exchanged::kDone;
  });
  if (sent == TIMED_OUT) {
    // It may count it once it runs again: taken as counted, as what goes
    // back is never more than the owner holds.
    ALOGW("%s did not answer for object %llx in %lld s; taken as counted", endpoint.c_str(),
          static_cast<unsigned long long>(object),
          static_cast<long long>(kAcquireAnswerBound.count()));
  }
  if ((sent == OK && answer.status == OK) || sent == TIMED_OUT) {
    std::lock_guard<std::mutex> lock(Transport().lock);
    ++proxy->mReceived;
  }
  return proxy;
}

BpHwBinder::BpHwBinder(const std::string& endpoint, uint64_t object, EndpointOwner owner)
    : mEndpoint(endpoint), mObject(object), mOwner(owner) {}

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
  // Last: what goes back above needs to know whether the owner is dead.
  ProxyGone(mEndpoint);
}

void BpHwBinder::giveBackReferences() {
  uint64_t count;
  {
    std::lock_guard<std::mutex> lock(Transport().lock);
    count = mReceived;
  }
  // The context object is not counted; a dead owner needs nothing back.
  if (count == 0 || mObject == 0 || EndpointDead(mEndpoint)) return;
  // Not waited for: whoever lets go of a proxy (the service manager
  // forgetting a stopped watcher, under no circumstances held by it) is
  // never held by its owner. A connection of its own, closed at once,
  // whose empty buffer takes the header whole; the owner reads it when it
  // gets to it. Should its queue be full, the references are not given
  // back, and the object lives as long as its owner.
  base::unique_fd fd;
  if (OwnerHoldsItsPid(mOwner)) fd = wire::ConnectEndpoint(mEndpoint, std::chrono::milliseconds(0));
  wire::Header header = wire::ControlMessage(wire::kRelease, mObject,
                                             static_cast<uint32_t>(count));
  if (fd < 0 || !ReachesOwner(fd.get(), mOwner) ||
      send(fd.get(), &header, sizeof(header), MSG_DONTWAIT | MSG_NOSIGNAL) !=
          static_cast<ssize_t>(sizeof(header))) {
    ALOGW("%s: %llu references to object %llx not given back: %s", mEndpoint.c_str(),
          static_cast<unsigned long long>(count), static_cast<unsigned long long>(mObject),
          strerror(errno));
  }
}

void BpHwBinder::acquireForForwarding() {
  if (mObject == 0 || EndpointDead(mEndpoint)) return;
  // Not waited for, so a process that hands out others' objects (the
  // service manager answering a look-up) never waits on their owners,
  // stopped or busy as they may be. The word goes on a connection of its
  // own, closed at once, which the owner reads when it gets to it; should
  // it not get there (no room in its queue, refused), the copy is simply
  // not kept, and the receiver's own request still counts.
  base::unique_fd fd;
  if (OwnerHoldsItsPid(mOwner)) fd = wire::ConnectEndpoint(mEndpoint, std::chrono::milliseconds(0));
  wire::Header word = wire::ControlMessage(wire::kAcquire, mObject, 0);
  word.flags = wire::kUnanswered;
  if (fd < 0 || !ReachesOwner(fd.get(), mOwner) || send(fd.get(), &word, sizeof(word), MSG_DONTWAIT | MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(sizeof(word))) {
    ALOGW("%s: no copy in transit kept for object %llx: %s", mEndpoint.c_str(),
          static_cast<unsigned long long>(mObject), strerror(errno));
  }
}

bool BpHwBinder::isDead() const { return EndpointDead(mEndpoint); }

status_t BpHwBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                              TransactCallback callback) {
  if (EndpointDead(mEndpoint)) return DEAD_OBJECT;
  wire::Header header = wire::ControlMessage(wire::kCall, mObject, code);
  header.flags = flags;
  header.dataSize = static_cast<uint32_t>(data.dataSize());
  std::vector<int> fds = data.fds();
  header.fdCount = static_cast<uint32_t>(fds.size());
  pid_t credited = -1;
  wire::Header answer = {};
  std::vector<uint8_t> bytes;
  std::vector<base::unique_fd> received;
  pid_t sender = -1;
  const status_t status = ExchangeWithEndpoint(mEndpoint, mOwner, [&](EndpointConnection& connection) {
    // Counted once for the process, however many connections it takes.
    const pid_t peer = connection.peer();
    if (peer != credited) {
      CreditReferences(data, peer);
      credited = peer;
    }
    const bool sent = wire::SendMessage(connection.get(), header, data.data(), fds);
    if (sent && (flags & FLAG_ONEWAY) != 0) return Exchanged::kDone;
    // Read even when the send failed: a refusal may be waiting there. The
    // wait is what is left of the deadline, not the whole of it again (a
    // send that timed out used it up: then only what is there is read).
    CallDeadline::apply(connection.get());
    answer = {};
    errno = 0;
    if (!wire::ReceiveMessage(connection.get(), &answer, &bytes, &received)) {
      // Out of the caller's deadline (CallDeadline), if it set one.
      return CallDeadline::ranOut() ? Exchanged::kUnanswered : Exchanged::kBroken;
    }
    if (answer.kind == wire::kRefused) return Exchanged::kRefused;
    if (!sent || answer.kind != wire::kReply) return Exchanged::kBroken;
    sender = peer;
    return Exchanged::kDone;
  });
  if (status != OK) return status;
  if ((flags & FLAG_ONEWAY) != 0) return OK;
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
    // Bounded, the connect included (a stopped process's queue may be
    // full), unless the caller's own deadline is sooner.
    CallDeadline bound(kWatchAnswerBound);
    // Another process has its pid: the one linked to is gone.
    if (!OwnerHoldsItsPid(mOwner)) return DEAD_OBJECT;
    base::unique_fd watch =
        wire::ConnectEndpoint(mEndpoint, CallDeadline::left().value_or(kWatchAnswerBound));
    if (watch < 0 && errno == EAGAIN) return TIMED_OUT;
    if (watch < 0) return ConnectionFailed(mEndpoint, mOwner);
    // Another process took the name: the one linked to is gone.
    if (!ReachesOwner(watch.get(), mOwner)) return DEAD_OBJECT;
    // Announced as a watch, so the serving side keeps it open however long
    // it stays silent.
    CallDeadline::apply(watch.get());
    wire::Header answer = {};
    if (!wire::ExchangeControl(watch.get(), wire::ControlMessage(wire::kWatch, mObject),
                               &answer)) {
      // Refused: the process holds all the watches it lets this one have,
      // which may pass; the caller may try again.
      if (answer.kind == wire::kRefused) return WOULD_BLOCK;
      if (CallDeadline::ranOut()) return TIMED_OUT;
      return ConnectionFailed(mEndpoint, mOwner);
    }
    timeval forever = {0, 0};
    setsockopt(watch.get(), SOL_SOCKET, SO_RCVTIMEO, &forever, sizeof(forever));
    setsockopt(watch.get(), SOL_SOCKET, SO_SNDTIMEO, &forever, sizeof(forever));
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
  // The watch ends only with the process; should it still be there, it is
  // not dead, and its recipients hear nothing.
  if (!EndpointGone(mEndpoint, mOwner)) {
    ALOGE("death watch of %s ended while its process is still there", mEndpoint.c_str());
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
