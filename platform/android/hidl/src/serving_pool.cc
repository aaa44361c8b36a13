// The serving pool (see serving_pool.h).
#define LOG_TAG "hwbinder"

#include "serving_pool.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <hwbinder/Parcel.h>
#include <hwbinder/ProcessState.h>
#include <log/log.h>

#include "hwbinder_wire.h"
#include "transport_state.h"

namespace android {
namespace hardware {

namespace {

// A peer that starts a message must finish it, and take its reply, within
// this time.
constexpr int kMessageTimeoutSeconds = 10;
// One-way calls waiting for one object; more are dropped.
constexpr size_t kMaxQueuedOneWay = 1000;
// How often the poll looks for idle connections, at most.
constexpr auto kSweepInterval = std::chrono::seconds(1);
constexpr uint64_t kListenerId = 0;

enum class After { kKeep, kKeepAsWatch, kClose };

struct Connection {
  base::unique_fd fd;
  pid_t peer = -1;
  TransportClock::time_point lastActive;
  bool inService = false;
  bool watch = false;
};

struct OneWayCall {
  uint32_t code;
  uint32_t flags;
  std::unique_ptr<Parcel> data;
};

struct OneWayQueue {
  std::deque<OneWayCall> calls;
};

// A piece of work for a worker: a connection with a message, or the next
// one-way call of an object.
struct Work {
  bool oneWay;
  uint64_t id;
};

void Refuse(int fd) {
  wire::Header refused = wire::ControlMessage(wire::kRefused);
  wire::SendMessage(fd, refused, nullptr, {});
}

}  // namespace

class ServingPool {
 public:
  explicit ServingPool(base::unique_fd listener) : mListener(std::move(listener)) {}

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
      timeval timeout = {kMessageTimeoutSeconds, 0};
      setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
      setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
      auto connection = std::make_unique<Connection>();
      connection->peer = wire::PeerPid(fd.get());
      connection->lastActive = TransportClock::now();
      std::lock_guard<std::mutex> lock(mLock);
      const uint64_t id = ++mNextId;
      epoll_event event = {};
      event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
      event.data.u64 = id;
      if (epoll_ctl(mEpoll.get(), EPOLL_CTL_ADD, fd.get(), &event) != 0) {
        Refuse(fd.get());
        continue;
      }
      connection->fd = std::move(fd);
      mConnections[id] = std::move(connection);
    }
  }

  void dispatch(uint64_t id) {
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mConnections.find(id);
    if (it == mConnections.end()) return;
    if (it->second->watch) {
      // A watch carries nothing: this is its end (or a peer misusing it).
      closeLocked(it);
      return;
    }
    it->second->inService = true;
    queueLocked({false, id});
  }

  void closeIdle(TransportClock::time_point now) {
    std::chrono::milliseconds idle(idleTimeoutMs());
    std::lock_guard<std::mutex> lock(mLock);
    for (auto it = mConnections.begin(); it != mConnections.end();) {
      Connection& c = *it->second;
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
    epoll_ctl(mEpoll.get(), EPOLL_CTL_DEL, it->second->fd.get(), nullptr);
    mConnections.erase(it);
  }

  // Queues work and makes sure a worker will take it; with no worker at all
  // the work is refused.
  void queueLocked(Work work) {
    mQueue.push_back(work);
    size_t max;
    {
      TransportState& state = Transport();
      std::lock_guard<std::mutex> stateLock(state.lock);
      max = state.maxThreads;
    }
    if (mQueue.size() > mIdleWorkers && mWorkers < max) {
      try {
        std::thread(&ServingPool::workerLoop, this).detach();
        ++mWorkers;
      } catch (const std::system_error& e) {
        ALOGE("cannot start a serving thread (%zu running): %s", mWorkers, e.what());
      }
    }
    if (mWorkers == 0) {
      mQueue.pop_back();
      refuseLocked(work);
      return;
    }
    mWorkAvailable.notify_one();
  }

  void refuseLocked(const Work& work) {
    if (work.oneWay) {
      ALOGE("no thread to serve one-way calls; dropping those of object %llx",
            static_cast<unsigned long long>(work.id));
      mOneWay.erase(work.id);
      return;
    }
    auto it = mConnections.find(work.id);
    if (it == mConnections.end()) return;
    Refuse(it->second->fd.get());
    closeLocked(it);
  }

  void workerLoop() {
    for (;;) {
      Work work;
      {
        std::unique_lock<std::mutex> lock(mLock);
        ++mIdleWorkers;
        mWorkAvailable.wait(lock, [this] { return !mQueue.empty(); });
        --mIdleWorkers;
        work = mQueue.front();
        mQueue.pop_front();
      }
      if (work.oneWay) {
        runOneWay(work.id);
      } else {
        serveConnection(work.id);
      }
    }
  }

  void serveConnection(uint64_t id) {
    int fd;
    pid_t peer;
    {
      // Only the worker that has the connection in service closes it.
      std::lock_guard<std::mutex> lock(mLock);
      auto it = mConnections.find(id);
      if (it == mConnections.end()) return;
      fd = it->second->fd.get();
      peer = it->second->peer;
    }
    const After after = handleMessage(fd, peer);
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mConnections.find(id);
    if (it == mConnections.end()) return;
    if (after == After::kClose) {
      closeLocked(it);
      return;
    }
    Connection& c = *it->second;
    c.inService = false;
    c.watch = after == After::kKeepAsWatch;
    c.lastActive = TransportClock::now();
    epoll_event event = {};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.u64 = id;
    if (epoll_ctl(mEpoll.get(), EPOLL_CTL_MOD, fd, &event) != 0) closeLocked(it);
  }

  // Reads and handles one message of a connection.
  After handleMessage(int fd, pid_t peer) {
    wire::Header header;
    std::vector<uint8_t> bytes;
    std::vector<base::unique_fd> fds;
    if (!wire::ReceiveMessage(fd, &header, &bytes, &fds)) return After::kClose;
    switch (header.kind) {
      case wire::kRelease: {
        // The object may go here, on this serving thread, if no one else
        // holds it.
        sp<BHwBinder> released = ReleaseRemote(header.object, header.code, peer);
        return After::kKeep;
      }
      case wire::kAcquire: {
        wire::Header answer = wire::ControlMessage(wire::kReply, header.object);
        answer.status = AcquireRemote(header.object, static_cast<pid_t>(header.code))
                            ? OK : BAD_VALUE;
        return wire::SendMessage(fd, answer, nullptr, {}) ? After::kKeep : After::kClose;
      }
      case wire::kWatch:
      case wire::kPing: {
        wire::Header answer = wire::ControlMessage(wire::kReply, header.object);
        if (!wire::SendMessage(fd, answer, nullptr, {})) return After::kClose;
        return header.kind == wire::kWatch ? After::kKeepAsWatch : After::kKeep;
      }
      case wire::kCall:
        break;
      default:
        return After::kClose;
    }
    auto data = std::make_unique<Parcel>();
    status_t status = data->setFromWire(std::move(bytes), std::move(fds));
    if ((header.flags & IBinder::FLAG_ONEWAY) != 0) {
      if (status == OK) queueOneWay(header, std::move(data));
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
    return wire::SendMessage(fd, answer, reply.data(), replyFds) ? After::kKeep : After::kClose;
  }

  void queueOneWay(const wire::Header& header, std::unique_ptr<Parcel> data) {
    std::lock_guard<std::mutex> lock(mLock);
    auto [it, fresh] = mOneWay.try_emplace(header.object);
    if (it->second.calls.size() >= kMaxQueuedOneWay) {
      ALOGE("one-way calls to object %llx: %zu waiting; call %u dropped",
            static_cast<unsigned long long>(header.object), it->second.calls.size(), header.code);
      return;
    }
    it->second.calls.push_back({header.code, header.flags, std::move(data)});
    // An object with calls waiting has exactly one work item for them,
    // queued or running, so its calls run one at a time, in order.
    if (fresh) queueLocked({true, header.object});
  }

  void runOneWay(uint64_t object) {
    OneWayCall call;
    {
      std::lock_guard<std::mutex> lock(mLock);
      auto it = mOneWay.find(object);
      if (it == mOneWay.end() || it->second.calls.empty()) return;
      call = std::move(it->second.calls.front());
      it->second.calls.pop_front();
    }
    sp<BHwBinder> target = ProcessState::self()->lookup(object);
    if (target != nullptr) target->transact(call.code, *call.data, nullptr, call.flags);
    target.clear();
    call.data.reset();
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mOneWay.find(object);
    if (it == mOneWay.end()) return;
    if (it->second.calls.empty()) {
      mOneWay.erase(it);
    } else {
      queueLocked({true, object});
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
  std::deque<Work> mQueue;
  size_t mWorkers = 0;
  size_t mIdleWorkers = 0;
};

ServingPool* StartServingPool(base::unique_fd listener) {
  auto pool = std::make_unique<ServingPool>(std::move(listener));
  if (!pool->start()) return nullptr;
  // Lives as long as the process: its threads are detached.
  return pool.release();
}

}  // namespace hardware
}  // namespace android
