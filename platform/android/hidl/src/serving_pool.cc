// The serving pool (see serving_pool.h).
#define LOG_TAG "hwbinder"

#include "serving_pool.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <hwbinder/CallBound.h>
#include <hwbinder/Parcel.h>
#include <hwbinder/ProcessState.h>
#include <log/log.h>

#include "hwbinder_wire.h"
#include "peer_bounds.h"
#include "thread_shares.h"
#include "transport_state.h"

namespace android {
namespace hardware {

namespace {

// A peer that starts a message must finish it within this time from its
// first byte, and take its reply within it.
constexpr int kMessageTimeoutSeconds = 10;
constexpr auto kMessageDeadline = std::chrono::seconds(kMessageTimeoutSeconds);
// One-way calls waiting for one object; more are dropped.
constexpr size_t kMaxQueuedOneWay = 1000;
// What peers may hold is bounded (peer_bounds.h): a connection past a bound
// is answered "refused" and closed, so is a watch, a message arriving past
// one ends its connection, and a one-way call past one is dropped. One
// message of the largest size fits each user's bounds.
static_assert(PeerBounds::kMaxHeldFdsPerUser >= wire::kMaxFds);
static_assert(PeerBounds::kMaxHeldBytesPerUser >= 4 * wire::kMaxDataSize);
// What a queued one-way call costs beyond its bytes.
constexpr size_t kOneWayOverhead = 256;
// How often the poll looks for idle connections, at most.
constexpr auto kSweepInterval = std::chrono::seconds(1);
constexpr uint64_t kListenerId = 0;

enum class After { kKeep, kClose };

// A message as it arrives: the header, then the bytes; the descriptors
// come with the header's first byte.
struct Incoming {
  wire::Header header = {};
  size_t headerGot = 0;
  std::vector<uint8_t> bytes;
  std::vector<base::unique_fd> fds;
  TransportClock::time_point started;

  bool complete() const {
    return headerGot == sizeof(header) && bytes.size() == header.dataSize;
  }
};

// An answer as it leaves: what the peer has not taken yet is sent by the
// poll as the peer takes it, so a peer that does not read holds no worker.
// The descriptors go with the first byte.
struct Outgoing {
  std::vector<uint8_t> bytes;
  size_t sent = 0;
  std::vector<base::unique_fd> fds;
  TransportClock::time_point since;

  bool pending() const { return sent < bytes.size(); }
};

// Sends what the peer takes now; false when the connection is broken.
bool SendSome(int fd, Outgoing& out) {
  while (out.pending()) {
    iovec iov = {out.bytes.data() + out.sent, out.bytes.size() - out.sent};
    msghdr message = {};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    std::vector<uint8_t> control;
    if (out.sent == 0 && !out.fds.empty()) {
      control.resize(CMSG_SPACE(sizeof(int) * out.fds.size()));
      message.msg_control = control.data();
      message.msg_controllen = control.size();
      cmsghdr* cmsg = CMSG_FIRSTHDR(&message);
      cmsg->cmsg_level = SOL_SOCKET;
      cmsg->cmsg_type = SCM_RIGHTS;
      cmsg->cmsg_len = CMSG_LEN(sizeof(int) * out.fds.size());
      for (size_t i = 0; i < out.fds.size(); ++i) {
        const int raw = out.fds[i].get();
        memcpy(CMSG_DATA(cmsg) + i * sizeof(int), &raw, sizeof(int));
      }
    }
    const ssize_t n = sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    if (out.sent == 0) out.fds.clear();
    out.sent += static_cast<size_t>(n);
  }
  return true;
}

// Starts an answer: header, bytes and (copies of) descriptors; false when
// the connection is broken or the descriptors cannot be copied.
bool StartAnswer(int fd, const wire::Header& header, const uint8_t* data,
                 const std::vector<int>& fds, Outgoing* out) {
  out->bytes.resize(sizeof(header) + header.dataSize);
  memcpy(out->bytes.data(), &header, sizeof(header));
  if (header.dataSize > 0) memcpy(out->bytes.data() + sizeof(header), data, header.dataSize);
  out->sent = 0;
  out->fds.clear();
  for (int descriptor : fds) {
    out->fds.emplace_back(fcntl(descriptor, F_DUPFD_CLOEXEC, 0));
    if (out->fds.back() < 0) return false;
  }
  out->since = TransportClock::now();
  return SendSome(fd, *out);
}

struct Connection {
  base::unique_fd fd;
  Peer peer;
  PeerBounds::Admitted admitted = PeerBounds::Admitted::kShared;
  TransportClock::time_point lastActive;
  // A whole message was read and waits for, or is with, a worker.
  bool inService = false;
  bool watch = false;
  Incoming incoming;
  Outgoing outgoing;
};

struct OneWayCall {
  uint32_t code;
  uint32_t flags;
  std::unique_ptr<Parcel> data;
  Peer peer;
  size_t bytes;
  size_t fds;
};

struct OneWayQueue {
  std::deque<OneWayCall> calls;
};

// A piece of work for a worker: a connection with a message (of `peer`),
// or the next one-way call of an object.
struct Work {
  bool oneWay;
  uint64_t id;
  Peer peer;
};

// What a new connection's first message is, as far as it has come (a
// client sends it as soon as it is connected): a header that announces a
// watch, another, or not all of a header yet.
PeerBounds::FirstMessage FirstMessageOf(int fd) {
  wire::Header header;
  ssize_t got;
  do {
    got = recv(fd, &header, sizeof(header), MSG_PEEK | MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof(header))) return PeerBounds::FirstMessage::kNotYet;
  return header.magic == wire::kMagic && header.kind == wire::kWatch
             ? PeerBounds::FirstMessage::kWatch
             : PeerBounds::FirstMessage::kOther;
}

// Says so, if the peer takes it now; the connection is closed after.
void Refuse(int fd) {
  Outgoing out;
  StartAnswer(fd, wire::ControlMessage(wire::kRefused), nullptr, {}, &out);
}

}  // namespace

// The pool whose worker the calling thread is, if any, and the peer whose
// message it serves.
thread_local ServingPool* tWorkerOf = nullptr;
thread_local Peer tServing;

class ServingPool {
 public:
  explicit ServingPool(base::unique_fd listener) : mListener(std::move(listener)) {}

  // See LendServingThread.
  bool lend() {
    std::lock_guard<std::mutex> lock(mLock);
    if (mLent >= ScopedCallBound::kMaxLentThreads) return false;
    ++mLent;
    mShares.lend(tServing);
    if (servableLocked() > mIdleWorkers) startWorkerLocked();
    return true;
  }
  void endLending() {
    std::lock_guard<std::mutex> lock(mLock);
    --mLent;
    mShares.endLending(tServing);
    // Its peer's messages that waited for its share may be taken now.
    mWorkAvailable.notify_all();
  }

  bool start() {
    mEpoll.reset(epoll_create1(EPOLL_CLOEXEC));
    mSpare.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    int flags = fcntl(mListener.get(), F_GETFL);
    if (mEpoll < 0 || flags < 0 || fcntl(mListener.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
      return false;
    }
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.u64 = kListenerId;
    if (epoll_ctl(mEpoll.get(), EPOLL_CTL_ADD, mListener.get(), &event) != 0) return false;
    try {
      std::thread(&ServingPool::pollLoop, this).detach();
    } catch (const std::system_error& e) {
      ALOGE("cannot start the endpoint's polling thread: %s", e.what());
      return false;
    }
    return true;
  }

 private:
  void pollLoop() {
    auto lastSweep = TransportClock::now();
    for (;;) {
      epoll_event events[64];
      const int timeout =
          static_cast<int>(std::chrono::milliseconds(kSweepInterval).count());
      int n = epoll_wait(mEpoll.get(), events, 64, std::min(timeout, idleTimeoutMs()));
      if (n < 0 && errno != EINTR) {
        ALOGE("polling the endpoint failed: %s", strerror(errno));
        return;
      }
      for (int i = 0; i < n; ++i) {
        if (events[i].data.u64 == kListenerId) {
          acceptAll();
        } else {
          dispatch(events[i].data.u64);
        }
      }
      auto now = TransportClock::now();
      if (now - lastSweep >= std::min<TransportClock::duration>(
                                 kSweepInterval, std::chrono::milliseconds(idleTimeoutMs()))) {
        closeIdle(now);
        lastSweep = now;
      }
    }
  }

  static int idleTimeoutMs() {
    TransportState& state = Transport();
    std::lock_guard<std::mutex> lock(state.lock);
    return static_cast<int>(std::max<int64_t>(1, state.idleTimeout.count()));
  }

  void acceptAll() {
    for (;;) {
      base::unique_fd fd(accept4(mListener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if ((errno == EMFILE || errno == ENFILE) && mSpare >= 0) {
          // Out of descriptors: the spare one lets us take the connection
          // off the queue and tell its peer, rather than leave it hanging.
          // (The kernel says EMFILE before it looks for a connection.)
          mSpare.reset();
          base::unique_fd refused(accept4(mListener.get(), nullptr, nullptr, SOCK_CLOEXEC));
          const bool none = refused < 0;
          if (!none) {
            ALOGE("refusing a connection: out of descriptors");
            Refuse(refused.get());
          }
          refused.reset();
          mSpare.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
          if (none) return;
          continue;
        }
        if (errno != EAGAIN) ALOGE("accept on the endpoint failed: %s", strerror(errno));
        return;
      }
      auto connection = std::make_unique<Connection>();
      ucred credentials = wire::PeerCredentials(fd.get());
      connection->peer = {credentials.pid, credentials.uid};
      connection->lastActive = TransportClock::now();
      std::lock_guard<std::mutex> lock(mLock);
      connection->admitted = mBounds.admitConnection(connection->peer, FirstMessageOf(fd.get()));
      if (connection->admitted == PeerBounds::Admitted::kRefused) {
        Refuse(fd.get());
        continue;
      }
      const uint64_t id = ++mNextId;
      epoll_event event = {};
      event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
      event.data.u64 = id;
      if (epoll_ctl(mEpoll.get(), EPOLL_CTL_ADD, fd.get(), &event) != 0) {
        Refuse(fd.get());
        mBounds.closeConnection(connection->peer, false, connection->admitted);
        continue;
      }
      connection->fd = std::move(fd);
      mConnections[id] = std::move(connection);
    }
  }

  enum class Read { kMore, kWhole, kBroken };

  // Reads what has arrived of the connection's message, without waiting
  // and never past its end; what it holds counts against the peer.
  Read readSomeLocked(Connection& c) {
    Incoming& in = c.incoming;
    for (;;) {
      if (in.complete()) return Read::kWhole;
      ssize_t got;
      if (in.headerGot < sizeof(in.header)) {
        iovec iov = {reinterpret_cast<uint8_t*>(&in.header) + in.headerGot,
                     sizeof(in.header) - in.headerGot};
        msghdr message = {};
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(int) * wire::kMaxFds)];
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        got = recvmsg(c.fd.get(), &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::kMore;
        if (got <= 0) return Read::kBroken;
        size_t fds = 0;
        for (cmsghdr* cmsg = CMSG_FIRSTHDR(&message); cmsg != nullptr;
             cmsg = CMSG_NXTHDR(&message, cmsg)) {
          if (cmsg->cmsg_level != SOL_SOCKET || cmsg->cmsg_type != SCM_RIGHTS) continue;
          const size_t count = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
          for (size_t i = 0; i < count; ++i) {
            int fd;
            memcpy(&fd, CMSG_DATA(cmsg) + i * sizeof(int), sizeof(int));
            in.fds.emplace_back(fd);
          }
          fds += count;
        }
        if (in.headerGot == 0) in.started = TransportClock::now();
        in.headerGot += static_cast<size_t>(got);
        const bool within = mBounds.addArrivingFds(c.peer, fds);
        if ((message.msg_flags & MSG_CTRUNC) != 0 || in.fds.size() > wire::kMaxFds || !within) {
          return Read::kBroken;
        }
        if (in.headerGot == sizeof(in.header)) {
          const wire::Header& h = in.header;
          if (h.magic != wire::kMagic || h.dataSize > wire::kMaxDataSize ||
              h.fdCount > wire::kMaxFds || h.fdCount != in.fds.size()) {
            return Read::kBroken;
          }
        }
        continue;
      }
      // Read in pieces, so that the bytes held are the bytes that came.
      uint8_t piece[64 * 1024];
      const size_t want = std::min(sizeof(piece), in.header.dataSize - in.bytes.size());
      got = recv(c.fd.get(), piece, want, MSG_DONTWAIT);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::kMore;
      if (got <= 0) return Read::kBroken;
      if (!mBounds.addArrivingBytes(c.peer, static_cast<size_t>(got))) return Read::kBroken;
      in.bytes.insert(in.bytes.end(), piece, piece + got);
    }
  }

  // What a message that arrived no longer holds against its peer once a
  // worker has it.
  void releaseIncomingLocked(Connection& c) {
    mBounds.releaseArriving(c.peer, c.incoming.bytes.size(), c.incoming.fds.size());
  }

  void dispatch(uint64_t id) {
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mConnections.find(id);
    if (it == mConnections.end()) return;
    Connection& c = *it->second;
    if (c.outgoing.pending()) {
      // The peer takes more of its answer.
      if (!SendSome(c.fd.get(), c.outgoing)) {
        closeLocked(it);
      } else if (c.outgoing.pending()) {
        if (!rearmLocked(id, c.fd.get(), EPOLLOUT)) closeLocked(it);
      } else {
        c.outgoing = Outgoing();
        c.lastActive = TransportClock::now();
        if (!rearmLocked(id, c.fd.get())) closeLocked(it);
      }
      return;
    }
    if (c.watch) {
      // A watch carries nothing: this is its end (or a peer misusing it).
      closeLocked(it);
      return;
    }
    // A worker takes the connection only once its whole message is here,
    // so a peer that sends slowly holds no worker.
    switch (readSomeLocked(c)) {
      case Read::kBroken:
        closeLocked(it);
        return;
      case Read::kMore:
        if (!rearmLocked(id, c.fd.get())) closeLocked(it);
        return;
      case Read::kWhole:
        break;
    }
    if ((c.admitted == PeerBounds::Admitted::kAnnounced ||
         c.admitted == PeerBounds::Admitted::kUnsettled) &&
        c.incoming.header.kind != wire::kWatch) {
      // Let in past its user's share to become a watch: anything else is
      // refused, unread.
      Refuse(c.fd.get());
      closeLocked(it);
      return;
    }
    if (answerControlLocked(it)) return;
    c.inService = true;
    queueLocked({false, id, c.peer});
  }

  // A message about a reference or about the connection itself runs no
  // served code, so the poll answers it at once: a process whose workers
  // are all in long calls still counts a reference for a look-up, answers
  // a ping and takes a death watch. False when the message is for a
  // worker (a call, or a release, which may let an object go).
  bool answerControlLocked(std::map<uint64_t, std::unique_ptr<Connection>>::iterator it) {
    Connection& c = *it->second;
    const wire::Header header = c.incoming.header;
    if (header.kind != wire::kAcquire && header.kind != wire::kPing &&
        header.kind != wire::kWatch) {
      return false;
    }
    releaseIncomingLocked(c);
    c.incoming = Incoming();
    c.lastActive = TransportClock::now();
    wire::Header answer = wire::ControlMessage(wire::kReply, header.object);
    if (header.kind == wire::kAcquire) {
      // Counted for the sending process only, whatever pid the message
      // names (that one is the process the copy came from).
      answer.status = AcquireRemote(header.object, c.peer.pid, static_cast<pid_t>(header.code))
                          ? OK : BAD_VALUE;
      if ((header.flags & wire::kUnanswered) != 0) {
        if (!rearmLocked(it->first, c.fd.get())) closeLocked(it);
        return true;
      }
    }
    if (header.kind == wire::kWatch && !c.watch) {
      if (!mBounds.becomeWatch(c.peer, &c.admitted)) {
        Refuse(c.fd.get());
        closeLocked(it);
        return true;
      }
      c.watch = true;
    }
    if (!StartAnswer(c.fd.get(), answer, nullptr, {}, &c.outgoing)) {
      closeLocked(it);
      return true;
    }
    if (!rearmLocked(it->first, c.fd.get(), c.outgoing.pending() ? EPOLLOUT : EPOLLIN)) {
      closeLocked(it);
    }
    return true;
  }

  bool rearmLocked(uint64_t id, int fd, uint32_t events = EPOLLIN) {
    epoll_event event = {};
    event.events = events | EPOLLRDHUP | EPOLLONESHOT;
    event.data.u64 = id;
    return epoll_ctl(mEpoll.get(), EPOLL_CTL_MOD, fd, &event) == 0;
  }

  void closeIdle(TransportClock::time_point now) {
    std::chrono::milliseconds idle(idleTimeoutMs());
    std::lock_guard<std::mutex> lock(mLock);
    for (auto it = mConnections.begin(); it != mConnections.end();) {
      Connection& c = *it->second;
      if (!c.inService && c.outgoing.pending()) {
        // One deadline for taking a whole answer.
        if (now - c.outgoing.since >= kMessageDeadline) {
          ALOGE("process %d did not take an answer in %d s; closing its connection", c.peer.pid,
                kMessageTimeoutSeconds);
          closeLocked(it++);
        } else {
          ++it;
        }
        continue;
      }
      if (!c.inService && c.incoming.headerGot > 0) {
        // One deadline for a whole message, from its first byte.
        if (now - c.incoming.started >= kMessageDeadline) {
          ALOGE("process %d did not finish a message in %d s; closing its connection", c.peer.pid,
                kMessageTimeoutSeconds);
          closeLocked(it++);
        } else {
          ++it;
        }
        continue;
      }
      uint8_t byte;
      if (c.inService || c.watch || now - c.lastActive < idle ||
          recv(c.fd.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
        ++it;
        continue;
      }
      closeLocked(it++);
    }
  }

  void closeLocked(std::map<uint64_t, std::unique_ptr<Connection>>::iterator it) {
    Connection& c = *it->second;
    releaseIncomingLocked(c);
    mBounds.closeConnection(c.peer, c.watch, c.admitted);
    epoll_ctl(mEpoll.get(), EPOLL_CTL_DEL, c.fd.get(), nullptr);
    mConnections.erase(it);
  }

  // Queues work and makes sure a worker will take it; with no worker at all
  // the work is refused.
  void queueLocked(Work work) {
    mQueue.push_back(work);
    if (servableLocked() > mIdleWorkers) startWorkerLocked();
    if (mWorkers == 0) {
      mQueue.pop_back();
      refuseLocked(work);
      return;
    }
    mWorkAvailable.notify_one();
  }

  static size_t maxThreads() {
    TransportState& state = Transport();
    std::lock_guard<std::mutex> stateLock(state.lock);
    return state.maxThreads;
  }

  // One more worker, while fewer than the maximum work (threads lent to a
  // wait on another process do not count).
  void startWorkerLocked() {
    if (mWorkers >= maxThreads() + mLent) return;
    try {
      std::thread(&ServingPool::workerLoop, this).detach();
      ++mWorkers;
    } catch (const std::system_error& e) {
      ALOGE("cannot start a serving thread (%zu running): %s", mWorkers, e.what());
    }
  }

  void refuseLocked(const Work& work) {
    if (work.oneWay) {
      ALOGE("no thread to serve one-way calls; dropping those of object %llx",
            static_cast<unsigned long long>(work.id));
      auto queue = mOneWay.find(work.id);
      if (queue == mOneWay.end()) return;
      for (const OneWayCall& call : queue->second.calls) releaseOneWayLocked(call);
      mOneWay.erase(queue);
      return;
    }
    auto it = mConnections.find(work.id);
    if (it == mConnections.end()) return;
    Refuse(it->second->fd.get());
    closeLocked(it);
  }

  // Whether a worker may take w now: a peer past its share of threads
  // (thread_shares.h) waits for one of its own to be done.
  bool servableLocked(const Work& w) const { return w.oneWay || mShares.mayServe(w.peer); }
  // The first piece of work a worker may take now.
  std::deque<Work>::iterator nextWorkLocked() {
    return std::find_if(mQueue.begin(), mQueue.end(),
                        [this](const Work& w) { return servableLocked(w); });
  }
  size_t servableLocked() const {
    return static_cast<size_t>(std::count_if(mQueue.begin(), mQueue.end(),
                                             [this](const Work& w) { return servableLocked(w); }));
  }

  // A worker finishes each piece of work and counts itself idle in one
  // hold of the lock, so work its finish makes ready (the connection given
  // back to the poll, the object's next one-way call) finds it idle rather
  // than starting another worker.
  void workerLoop() {
    tWorkerOf = this;
    std::unique_lock<std::mutex> lock(mLock);
    for (;;) {
      // One started in place of a lent thread ends once that is back.
      if (mWorkers > maxThreads() + mLent) {
        --mWorkers;
        return;
      }
      ++mIdleWorkers;
      mWorkAvailable.wait(lock, [this] { return nextWorkLocked() != mQueue.end(); });
      --mIdleWorkers;
      auto next = nextWorkLocked();
      Work work = *next;
      mQueue.erase(next);
      if (work.oneWay) {
        runOneWay(work.id, lock);
      } else {
        serveConnection(work.id, lock);
      }
    }
  }

  // Called and returns with the lock held.
  void serveConnection(uint64_t id, std::unique_lock<std::mutex>& lock) {
    int fd;
    Peer peer;
    Incoming message;
    {
      // Only the worker that has the connection in service closes it.
      auto it = mConnections.find(id);
      if (it == mConnections.end()) return;
      Connection& c = *it->second;
      fd = c.fd.get();
      peer = c.peer;
      releaseIncomingLocked(c);
      message = std::move(c.incoming);
      c.incoming = Incoming();
    }
    mShares.startService(peer);
    tServing = peer;
    lock.unlock();
    Outgoing answer;
    const After after = handleMessage(fd, peer, message, &answer);
    lock.lock();
    tServing = Peer();
    mShares.endService(peer);
    mWorkAvailable.notify_all();
    auto it = mConnections.find(id);
    if (it == mConnections.end()) return;
    if (after == After::kClose) {
      closeLocked(it);
      return;
    }
    Connection& c = *it->second;
    c.inService = false;
    c.lastActive = TransportClock::now();
    if (answer.pending()) {
      // The rest of the answer goes as the peer takes it; its next message
      // is read after that.
      c.outgoing = std::move(answer);
      if (!rearmLocked(id, fd, EPOLLOUT)) closeLocked(it);
      return;
    }
    if (!rearmLocked(id, fd)) closeLocked(it);
  }

  // Handles one message of a connection; what the peer did not take yet of
  // the answer is left in *out.
  After handleMessage(int fd, const Peer& who, Incoming& message, Outgoing* out) {
    const pid_t peer = who.pid;
    const wire::Header& header = message.header;
    switch (header.kind) {
      case wire::kRelease: {
        // The object may go here, on this serving thread, if no one else
        // holds it.
        sp<BHwBinder> released = ReleaseRemote(header.object, header.code, peer);
        return After::kKeep;
      }
      case wire::kCall:
        break;
      default:
        return After::kClose;
    }
    const size_t fdCount = message.fds.size();
    const size_t byteCount = message.bytes.size();
    auto data = std::make_unique<Parcel>();
    status_t status = data->setFromWire(std::move(message.bytes), std::move(message.fds));
    data->setSender(peer);
    if ((header.flags & IBinder::FLAG_ONEWAY) != 0) {
      if (status == OK) queueOneWay(header, std::move(data), who, byteCount, fdCount);
      return After::kKeep;
    }
    Parcel reply;
    if (status == OK) {
      sp<BHwBinder> target = ProcessState::self()->lookup(header.object);
      status = target == nullptr ? BAD_VALUE
                                 : target->transact(header.code, *data, &reply, header.flags);
    }
    wire::Header answer = wire::ControlMessage(wire::kReply, header.object, header.code);
    answer.status = status;
    std::vector<int> replyFds;
    if (status == OK) {
      CreditReferences(reply, peer);
      answer.dataSize = static_cast<uint32_t>(reply.dataSize());
      replyFds = reply.fds();
      answer.fdCount = static_cast<uint32_t>(replyFds.size());
    }
    return StartAnswer(fd, answer, reply.data(), replyFds, out) ? After::kKeep : After::kClose;
  }

  void releaseOneWayLocked(const OneWayCall& call) {
    mBounds.releaseQueued(call.peer, call.bytes, call.fds);
  }

  void queueOneWay(const wire::Header& header, std::unique_ptr<Parcel> data, const Peer& peer,
                   size_t bytes, size_t fds) {
    std::lock_guard<std::mutex> lock(mLock);
    auto [it, fresh] = mOneWay.try_emplace(header.object);
    if (it->second.calls.size() >= kMaxQueuedOneWay) {
      ALOGE("one-way calls to object %llx: %zu waiting; call %u dropped",
            static_cast<unsigned long long>(header.object), it->second.calls.size(), header.code);
      return;
    }
    const size_t cost = bytes + kOneWayOverhead;
    if (!mBounds.addQueued(peer, cost, fds)) {
      ALOGE("one-way call %u to object %llx dropped", header.code,
            static_cast<unsigned long long>(header.object));
      if (fresh) mOneWay.erase(it);
      return;
    }
    it->second.calls.push_back({header.code, header.flags, std::move(data), peer, cost, fds});
    // An object with calls waiting has exactly one work item for them,
    // queued or running, so its calls run one at a time, in order.
    if (fresh) queueLocked({true, header.object, {}});
  }

  // Called and returns with the lock held.
  void runOneWay(uint64_t object, std::unique_lock<std::mutex>& lock) {
    OneWayCall call;
    {
      auto it = mOneWay.find(object);
      if (it == mOneWay.end() || it->second.calls.empty()) return;
      call = std::move(it->second.calls.front());
      it->second.calls.pop_front();
    }
    tServing = call.peer;
    lock.unlock();
    sp<BHwBinder> target = ProcessState::self()->lookup(object);
    if (target != nullptr) target->transact(call.code, *call.data, nullptr, call.flags);
    target.clear();
    call.data.reset();
    lock.lock();
    tServing = Peer();
    releaseOneWayLocked(call);
    auto it = mOneWay.find(object);
    if (it == mOneWay.end()) return;
    if (it->second.calls.empty()) {
      mOneWay.erase(it);
    } else {
      // This worker takes it next, unless an idle one does first.
      mQueue.push_back({true, object, {}});
      mWorkAvailable.notify_one();
    }
  }

  base::unique_fd mListener;
  base::unique_fd mEpoll;
  // Held so that one descriptor is left to accept and refuse a connection
  // when the process has none.
  base::unique_fd mSpare;

  std::mutex mLock;
  std::condition_variable mWorkAvailable;
  uint64_t mNextId = kListenerId;
  std::map<uint64_t, std::unique_ptr<Connection>> mConnections;
  std::map<uint64_t, OneWayQueue> mOneWay;
  PeerBounds mBounds;
  ThreadShares mShares;
  std::deque<Work> mQueue;
  size_t mWorkers = 0;
  size_t mIdleWorkers = 0;
  size_t mLent = 0;
};

ServingPool* StartServingPool(base::unique_fd listener) {
  auto pool = std::make_unique<ServingPool>(std::move(listener));
  if (!pool->start()) return nullptr;
  // Lives as long as the process: its threads are detached.
  return pool.release();
}

bool LendServingThread() { return tWorkerOf != nullptr && tWorkerOf->lend(); }

void EndLending() {
  if (tWorkerOf != nullptr) tWorkerOf->endLending();
}

}  // namespace hardware
}  // namespace android
