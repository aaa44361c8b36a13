// What one peer can take of a serving process, as other processes meet it:
// peers that send their messages a byte at a time hold no worker (others'
// calls and look-ups are answered while they are still mid-message) and a
// message has one deadline from its first byte; a peer's connections, death
// watches, waiting one-way calls (bytes and descriptors) and messages still
// arriving are bounded; and an acquire counts a reference only for the
// process that sent it.
//
// The peers are forked processes that speak the wire by hand; the service
// manager is the real program.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <android-base/unique_fd.h>
#include <android/hidl/base/1.0/IBase.h>
#include <gtest/gtest.h>
#include <hidl/ServiceManagement.h>
#include <hwbinder/Binder.h>
#include <hwbinder/BpHwBinder.h>
#include <hwbinder/Parcel.h>
#include <hwbinder/ProcessState.h>

#include "hidl_test_support.h"
#include "peer_process.h"
#include "hwbinder_wire.h"
#include "serving_pool_wire.h"
#include "transport_state.h"

namespace {

namespace wire = android::hardware::wire;
using namespace std::chrono_literals;
using android::OK;
using android::sp;
using android::wp;
using android::status_t;
using android::base::unique_fd;
using android::hardware::BHwBinder;
using android::hardware::BpHwBinder;
using android::hardware::IBinder;
using android::hardware::Parcel;
using android::hardware::ProcessState;
using android::hardware::Return;
using android::hidl::base::V1_0::IBase;
using qv_hidl_test::Answer;
using qv_hidl_test::Answering;
using qv_hidl_test::PeerProcess;
using qv_hidl_test::ConnectTo;
using qv_hidl_test::Ping;
using qv_hidl_test::ProxyOf;

// What the serving pool lets one peer process hold.
constexpr int kConnectionsPerPeer = 32;
constexpr int kWatchesPerPeer = 64;
constexpr size_t kHeldBytesPerPeer = 4 * wire::kMaxDataSize;
constexpr size_t kHeldFdsPerPeer = 256;

// True when the peer has not closed fd (nothing to read, no end of stream).
bool StillOpen(int fd) {
  pollfd p = {fd, POLLIN | POLLRDHUP, 0};
  return poll(&p, 1, 0) == 0;
}

// True once the peer closed fd (bounded).
bool ClosedByPeer(int fd, std::chrono::milliseconds within = 30s) {
  pollfd p = {fd, POLLIN, 0};
  char byte;
  return poll(&p, 1, static_cast<int>(within.count())) == 1 &&
         recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// Answers with 800 000 bytes, more than a socket holds.
class LargeAnswer : public BHwBinder {
 protected:
  status_t onTransact(uint32_t, const Parcel&, Parcel* reply, uint32_t,
                      TransactCallback) override {
    for (int i = 0; i < 200000; ++i) reply->writeInt32(i);
    return OK;
  }
};

// Code 1 (one-way) counts and waits at the gate while it is closed.
class Gated : public BHwBinder {
 public:
  void open() {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = true;
    changed_.notify_all();
  }
  bool waitForCalls(size_t count) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, 60s, [&] { return seen_ >= count; });
  }
  size_t seen() {
    std::lock_guard<std::mutex> hold(lock_);
    return seen_;
  }

 protected:
  status_t onTransact(uint32_t, const Parcel&, Parcel*, uint32_t, TransactCallback) override {
    std::unique_lock<std::mutex> hold(lock_);
    ++seen_;
    changed_.notify_all();
    changed_.wait_for(hold, 60s, [&] { return open_; });
    return OK;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  size_t seen_ = 0;
  bool open_ = false;
};

// A two-way call on another thread, bounded.
bool Answered(const sp<BpHwBinder>& proxy) {
  auto call = std::async(std::launch::async, [proxy] {
    Parcel data;
    Parcel reply;
    return proxy->transact(1, data, &reply);
  });
  return call.wait_for(30s) == std::future_status::ready && call.get() == OK;
}

// A look-up at the service manager on another thread, bounded.
bool LookedUp(const sp<IBase>& registered) {
  auto lookUp = std::async(std::launch::async, [registered] {
    auto services = android::hardware::defaultServiceManager();
    if (services == nullptr) return false;
    Return<sp<IBase>> got = services->get(IBase::descriptor, "peers");
    return got.isOk() && sp<IBase>(got) == registered;
  });
  return lookUp.wait_for(30s) == std::future_status::ready && lookUp.get();
}

class HidlServingPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = std::make_unique<qv_hidl_test::ServiceManagerProcess>(SERVICE_MANAGER_PATH);
    ASSERT_TRUE(manager_->ok());
    auto services = android::hardware::defaultServiceManager();
    ASSERT_NE(services, nullptr);
    registered_ = new IBase();
    ASSERT_TRUE(services->add("peers", registered_).withDefault(false));
    other_ = ProxyOf(new Answering());
  }

  std::string managerEndpoint() const { return getenv("QV_HWSERVICEMANAGER"); }

  std::unique_ptr<qv_hidl_test::ServiceManagerProcess> manager_;
  sp<IBase> registered_;
  sp<BpHwBinder> other_;
};

TEST_F(HidlServingPeers, SlowPeersHoldNoWorker) {
  // Twice as many slow peers as either process has workers, at this
  // process's endpoint and at the service manager's; each has sent part of
  // a header and sends one more byte now and then.
  constexpr int kSlow = 8;
  const uint64_t object = ProcessState::self()->publish(new Answering());
  const wire::Header call = wire::ControlMessage(wire::kCall, object, 1);
  const wire::Header ping = wire::ControlMessage(wire::kPing);
  std::vector<unique_fd> slow;
  std::vector<const wire::Header*> message;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(ConnectTo(i % 2 == 0 ? ProcessState::self()->endpoint() : managerEndpoint()));
    ASSERT_GE(slow.back().get(), 0);
    message.push_back(i % 2 == 0 ? &call : &ping);
  }
  std::vector<size_t> sent(kSlow, 0);
  auto sendByte = [&](int i) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(message[i]);
    ASSERT_EQ(send(slow[i].get(), bytes + sent[i], 1, MSG_NOSIGNAL), 1);
    ++sent[i];
  };
  for (int i = 0; i < kSlow; ++i) sendByte(i);
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    // A byte each 500 ms, never the last one of a header.
    for (int round = 0; round < 20 && !stop; ++round) {
      for (int i = 0; i < kSlow && !stop; ++i) {
        if (sent[i] + 1 < sizeof(wire::Header)) sendByte(i);
      }
      std::this_thread::sleep_for(500ms);
    }
  });

  // Others are answered while every slow peer is still mid-message.
  const bool called = Answered(other_);
  const bool lookedUp = LookedUp(registered_);
  stop = true;
  trickle.join();
  EXPECT_TRUE(called);
  EXPECT_TRUE(lookedUp);
  for (int i = 0; i < kSlow; ++i) {
    ASSERT_LT(sent[i], sizeof(wire::Header));
    EXPECT_TRUE(StillOpen(slow[i].get())) << "slow peer " << i;
  }
  // And a slow message that ends is served.
  for (int i = 0; i < kSlow; ++i) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(message[i]);
    ASSERT_EQ(send(slow[i].get(), bytes + sent[i], sizeof(wire::Header) - sent[i], MSG_NOSIGNAL),
              static_cast<ssize_t>(sizeof(wire::Header) - sent[i]));
    EXPECT_EQ(Answer(slow[i].get()), wire::kReply) << "slow peer " << i;
  }
}

TEST_F(HidlServingPeers, PeersThatDoNotTakeTheirAnswersHoldNoWorker) {
  // Twice as many peers as either process has workers ask for answers they
  // do not read: large ones here, pings sent one after another (until the
  // socket takes no more) at the service manager.
  constexpr int kSlow = 8;
  const uint64_t large = ProcessState::self()->publish(new LargeAnswer());
  std::vector<unique_fd> here;
  std::vector<unique_fd> there;
  std::vector<int> pings;
  for (int i = 0; i < kSlow; ++i) {
    here.push_back(ConnectTo(ProcessState::self()->endpoint()));
    ASSERT_GE(here.back().get(), 0);
    ASSERT_TRUE(wire::SendMessage(here.back().get(), wire::ControlMessage(wire::kCall, large, 1),
                                  nullptr, {}));
    there.push_back(ConnectTo(managerEndpoint()));
    ASSERT_GE(there.back().get(), 0);
    const wire::Header ping = wire::ControlMessage(wire::kPing);
    int sent = 0;
    while (sent < 100000 &&
           send(there.back().get(), &ping, sizeof(ping), MSG_DONTWAIT | MSG_NOSIGNAL) ==
               static_cast<ssize_t>(sizeof(ping))) {
      ++sent;
    }
    pings.push_back(sent);
  }
  EXPECT_TRUE(Answered(other_));
  EXPECT_TRUE(LookedUp(registered_));
  // Each slow peer then takes all of its answers.
  for (int i = 0; i < kSlow; ++i) {
    wire::Header answer = {};
    std::vector<uint8_t> bytes;
    std::vector<unique_fd> fds;
    ASSERT_TRUE(wire::ReceiveMessage(here[i].get(), &answer, &bytes, &fds)) << "peer " << i;
    EXPECT_EQ(answer.kind, wire::kReply);
    EXPECT_EQ(bytes.size(), 800000u);
    int answered = 0;
    while (answered < pings[i] && Answer(there[i].get()) == wire::kReply) ++answered;
    EXPECT_EQ(answered, pings[i]) << "peer " << i;
  }
}

TEST_F(HidlServingPeers, AMessageHasOneDeadlineFromItsFirstByte) {
  // A byte each 500 ms keeps each receive short, but the rest of the
  // message would take 20 s: the connection ends at the message's deadline
  // (10 s from its first byte) instead, whether the header or the body
  // trickles in.
  constexpr size_t kBody = 40;
  struct Case {
    const char* name;
    size_t atOnce;  // bytes sent at the start
  } cases[] = {
      {"header", 1},
      {"body", sizeof(wire::Header)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unique_fd fd = ConnectTo(ProcessState::self()->endpoint());
    ASSERT_GE(fd.get(), 0);
    wire::Header ping = wire::ControlMessage(wire::kPing);
    ping.dataSize = c.atOnce == 1 ? 0 : kBody;
    std::vector<uint8_t> message(sizeof(ping) + ping.dataSize, 0x5a);
    memcpy(message.data(), &ping, sizeof(ping));
    ASSERT_EQ(send(fd.get(), message.data(), c.atOnce, MSG_NOSIGNAL),
              static_cast<ssize_t>(c.atOnce));
    size_t sent = c.atOnce;
    bool closed = false;
    // Never the last byte: the message stays unfinished.
    while (!closed && sent + 1 < message.size()) {
      closed = ClosedByPeer(fd.get(), 500ms);
      if (closed || send(fd.get(), message.data() + sent, 1, MSG_NOSIGNAL) != 1) break;
      ++sent;
    }
    if (!closed) closed = ClosedByPeer(fd.get(), 500ms);
    EXPECT_TRUE(closed) << sent << " bytes sent";
    EXPECT_LT(sent + 1, message.size());
  }
}

TEST_F(HidlServingPeers, ConnectionsAndWatchesOfOnePeerAreBounded) {
  // Past the bound: at the service manager, a peer opens 1000 connections
  // and makes each a death watch; another opens 40 plain ones.
  const std::string endpoint = managerEndpoint();
  const pid_t manager = manager_->pid();
  const size_t before = qv_hidl_test::OpenDescriptors(manager);
  PeerProcess watcher([&](int control) {
    std::vector<unique_fd> kept;
    int64_t watches = 0;
    int64_t refused = 0;
    for (int i = 0; i < 1000; ++i) {
      unique_fd fd = ConnectTo(endpoint);
      if (fd < 0) break;
      wire::SendMessage(fd.get(), wire::ControlMessage(wire::kWatch), nullptr, {});
      const uint32_t kind = Answer(fd.get());
      if (kind == wire::kReply) {
        ++watches;
        kept.push_back(std::move(fd));
      } else {
        ++refused;
      }
    }
    PeerProcess::Report(control, watches);
    PeerProcess::Report(control, refused);
    char byte;
    while (read(control, &byte, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  });
  ASSERT_GT(watcher.pid(), 0);
  EXPECT_EQ(watcher.next(), kWatchesPerPeer);
  EXPECT_EQ(watcher.next(), 1000 - kWatchesPerPeer);

  PeerProcess caller([&](int control) {
    std::vector<unique_fd> kept;
    int64_t answered = 0;
    int64_t refused = 0;
    for (int i = 0; i < kConnectionsPerPeer + 8; ++i) {
      unique_fd fd = ConnectTo(endpoint);
      const uint32_t kind = Ping(fd.get());
      if (kind == wire::kReply) ++answered;
      if (kind == wire::kRefused) ++refused;
      kept.push_back(std::move(fd));
    }
    PeerProcess::Report(control, answered);
    PeerProcess::Report(control, refused);
    char byte;
    while (read(control, &byte, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  });
  ASSERT_GT(caller.pid(), 0);
  EXPECT_EQ(caller.next(), kConnectionsPerPeer);
  EXPECT_EQ(caller.next(), 8);

  // Both still hold theirs; others are served, and the manager holds
  // what the bounds allow.
  EXPECT_TRUE(LookedUp(registered_));
  EXPECT_LE(qv_hidl_test::OpenDescriptors(manager), before + kWatchesPerPeer + kConnectionsPerPeer + 8);
  EXPECT_EQ(waitpid(manager, nullptr, WNOHANG), 0);
}

TEST_F(HidlServingPeers, AWatchOfAPeerAtItsBoundThatSaysSoLateIsTaken) {
  // A peer holds every connection it may have at the service manager, then
  // opens two more that have said nothing when the manager lets them in:
  // the one that then asks for a death watch gets it, the one that asks
  // for anything else is refused.
  const std::string endpoint = managerEndpoint();
  PeerProcess peer([&](int control) {
    std::vector<unique_fd> kept;
    int64_t answered = 0;
    for (int i = 0; i < kConnectionsPerPeer; ++i) {
      unique_fd fd = ConnectTo(endpoint);
      if (Ping(fd.get()) != wire::kReply) break;
      kept.push_back(std::move(fd));
      ++answered;
    }
    unique_fd watch = ConnectTo(endpoint);
    unique_fd other = ConnectTo(endpoint);
    // The manager decides on connections in the order they came: once one
    // opened after them is answered, both were decided on as silent.
    unique_fd after = ConnectTo(endpoint);
    PeerProcess::Report(control, answered);
    PeerProcess::Report(control, Ping(after.get()));
    wire::SendMessage(watch.get(), wire::ControlMessage(wire::kWatch), nullptr, {});
    PeerProcess::Report(control, Answer(watch.get()));
    PeerProcess::Report(control, Ping(other.get()));
    PeerProcess::AwaitGo(control);
  });
  ASSERT_GT(peer.pid(), 0);
  EXPECT_EQ(peer.next(), kConnectionsPerPeer);
  EXPECT_EQ(peer.next(), wire::kRefused) << "a connection past the peer's bound";
  EXPECT_EQ(peer.next(), wire::kReply) << "the late watch";
  EXPECT_EQ(peer.next(), wire::kRefused) << "a late ping";
  EXPECT_EQ(waitpid(manager_->pid(), nullptr, WNOHANG), 0);
}

// One-way calls a peer floods at a blocked object: what waits is bounded by
// the peer's bytes or descriptors, and what is past it is dropped, not kept.
TEST_F(HidlServingPeers, WaitingOneWayCallsOfOnePeerAreBounded) {
  struct Case {
    const char* name;
    uint32_t dataSize;
    uint32_t fdCount;
    size_t held;  // calls kept: the one running (it holds its parcel) and those waiting
  } cases[] = {
      {"large parcels", wire::kMaxDataSize, 0, 3},
      {"parcels with descriptors", 4096, 100, 2},
  };
  constexpr int kFlood = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sp<Gated> gated = new Gated();
    const uint64_t object = ProcessState::self()->publish(gated);
    const std::string endpoint = ProcessState::self()->endpoint();
    const size_t before = qv_hidl_test::OpenDescriptors(getpid());
    PeerProcess flooder([&](int control) {
      unique_fd fd = ConnectTo(endpoint);
      unique_fd null(open("/dev/null", O_RDONLY | O_CLOEXEC));
      std::vector<uint8_t> data(c.dataSize, 0x5a);
      std::vector<int> fds(c.fdCount, null.get());
      wire::Header call = wire::ControlMessage(wire::kCall, object, 1);
      call.flags = IBinder::FLAG_ONEWAY;
      call.dataSize = c.dataSize;
      call.fdCount = c.fdCount;
      int64_t sent = 0;
      for (int i = 0; i < kFlood; ++i) {
        if (!wire::SendMessage(fd.get(), call, data.data(), fds)) break;
        ++sent;
      }
      // Answered once every call before it was read.
      PeerProcess::Report(control, sent);
      PeerProcess::Report(control, Ping(fd.get()));
    });
    ASSERT_GT(flooder.pid(), 0);
    EXPECT_EQ(flooder.next(), kFlood);
    EXPECT_EQ(flooder.next(), static_cast<int64_t>(wire::kReply));
    // Meanwhile others are served, and this process holds what the bound
    // allows.
    EXPECT_TRUE(Answered(other_));
    EXPECT_TRUE(LookedUp(registered_));
    EXPECT_LE(qv_hidl_test::OpenDescriptors(getpid()), before + kHeldFdsPerPeer + 16);
    gated->open();
    ASSERT_TRUE(gated->waitForCalls(c.held)) << gated->seen();
    // A call after them all shows none past the bound was kept.
    sp<BpHwBinder> proxy = BpHwBinder::create(endpoint, object);
    Parcel none;
    ASSERT_EQ(proxy->transact(1, none, nullptr, IBinder::FLAG_ONEWAY), OK);
    ASSERT_TRUE(gated->waitForCalls(c.held + 1));
    EXPECT_EQ(gated->seen(), c.held + 1);
  }
}

// Messages a peer has begun but not finished hold bytes and descriptors
// too: past the bound its connection ends.
TEST_F(HidlServingPeers, MessagesArrivingOfOnePeerAreBounded) {
  struct Case {
    const char* name;
    uint32_t dataSize;
    uint32_t fdCount;
    int fit;  // begun messages the bound leaves open
  } cases[] = {
      {"bytes", wire::kMaxDataSize, 0, static_cast<int>(kHeldBytesPerPeer / wire::kMaxDataSize)},
      {"descriptors", 8, wire::kMaxFds, static_cast<int>(kHeldFdsPerPeer / wire::kMaxFds)},
  };
  const std::string endpoint = ProcessState::self()->endpoint();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerProcess peer([&](int control) {
      unique_fd null(open("/dev/null", O_RDONLY | O_CLOEXEC));
      std::vector<int> fds(c.fdCount, null.get());
      // All of each message but its last byte.
      std::vector<uint8_t> data(c.dataSize - 1, 0x5a);
      wire::Header call = wire::ControlMessage(wire::kCall, 1, 1);
      call.dataSize = c.dataSize;
      call.fdCount = c.fdCount;
      std::vector<unique_fd> kept;
      for (int i = 0; i < c.fit + 2; ++i) {
        unique_fd fd = ConnectTo(endpoint);
        msghdr message = {};
        iovec iov = {&call, sizeof(call)};
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        std::vector<uint8_t> control_bytes(CMSG_SPACE(sizeof(int) * fds.size()));
        if (!fds.empty()) {
          message.msg_control = control_bytes.data();
          message.msg_controllen = control_bytes.size();
          cmsghdr* cmsg = CMSG_FIRSTHDR(&message);
          cmsg->cmsg_level = SOL_SOCKET;
          cmsg->cmsg_type = SCM_RIGHTS;
          cmsg->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
          memcpy(CMSG_DATA(cmsg), fds.data(), sizeof(int) * fds.size());
        }
        sendmsg(fd.get(), &message, MSG_NOSIGNAL);
        size_t off = 0;
        while (off < data.size()) {
          ssize_t n = send(fd.get(), data.data() + off, data.size() - off, MSG_NOSIGNAL);
          if (n <= 0) break;
          off += static_cast<size_t>(n);
        }
        kept.push_back(std::move(fd));
      }
      // Those past the bound are closed as they arrive; wait for that
      // (bounded), well within the messages' deadline.
      std::vector<pollfd> polled;
      for (unique_fd& fd : kept) polled.push_back({fd.get(), POLLIN | POLLRDHUP, 0});
      int64_t closed = 0;
      const auto until = std::chrono::steady_clock::now() + 5s;
      while (closed < 2 && std::chrono::steady_clock::now() < until) {
        poll(polled.data(), polled.size(), 100);
        closed = 0;
        for (const pollfd& p : polled) closed += p.revents != 0;
      }
      PeerProcess::Report(control, static_cast<int64_t>(kept.size()) - closed);
    });
    ASSERT_GT(peer.pid(), 0);
    EXPECT_EQ(peer.next(), c.fit);
    EXPECT_TRUE(Answered(other_));
  }
}

// A peer that asks for references naming other processes gets them counted
// for itself: the owner's records stay one holder, and the peer's own
// release lets the object go.
TEST_F(HidlServingPeers, AcquiresCountOnlyForTheirSender) {
  constexpr uint32_t kAcquires = 20000;
  sp<BHwBinder> object = new Answering();
  const uint64_t id = ProcessState::self()->publish(object);
  const std::string endpoint = ProcessState::self()->endpoint();
  wp<BHwBinder> weak = object;
  object.clear();
  PeerProcess peer([&](int control) {
    unique_fd fd = ConnectTo(endpoint);
    int64_t counted = 0;
    for (uint32_t i = 0; i < kAcquires; ++i) {
      // Made-up pids, none of them the peer's.
      wire::Header answer = {};
      if (!wire::ExchangeControl(fd.get(), wire::ControlMessage(wire::kAcquire, id, 100000 + i),
                                 &answer)) {
        break;
      }
      if (answer.status == OK) ++counted;
    }
    PeerProcess::Report(control, counted);
    PeerProcess::AwaitGo(control);
    // All it asked for goes back with one release.
    wire::SendMessage(fd.get(), wire::ControlMessage(wire::kRelease, id, kAcquires), nullptr, {});
    PeerProcess::Report(control, Ping(fd.get()));
  });
  ASSERT_GT(peer.pid(), 0);
  EXPECT_EQ(peer.next(), kAcquires);
  {
    android::hardware::TransportState& state = android::hardware::Transport();
    std::lock_guard<std::mutex> lock(state.lock);
    auto held = state.references.find(id);
    ASSERT_NE(held, state.references.end());
    ASSERT_EQ(held->second.size(), 1u);
    EXPECT_EQ(held->second.begin()->first, peer.pid());
    EXPECT_EQ(held->second.begin()->second, kAcquires);
  }
  EXPECT_TRUE(Answered(other_));
  EXPECT_TRUE(LookedUp(registered_));
  peer.go();
  EXPECT_EQ(peer.next(), static_cast<int64_t>(wire::kReply));
  EXPECT_EQ(ProcessState::self()->lookup(id), nullptr);
  EXPECT_EQ(weak.promote(), nullptr);
}

}  // namespace
