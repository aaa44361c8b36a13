// References to served objects as peers hold them: an object written into
// a parcel counts one reference for the process the parcel goes to; a
// forwarding process asks the owner to keep a copy in transit, and the
// third process, on reading it, asks for its own; a proxy going away gives
// back all it received; and the owner counts an acquire, and believes a
// release, only for its sender (the kernel's peer of the connection). The object goes on the serving thread that read its last
// reference.
//
// The peers are forked processes that speak the wire by hand.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>
#include <hwbinder/Binder.h>
#include <hwbinder/BpHwBinder.h>
#include <hwbinder/Parcel.h>
#include <hwbinder/ProcessState.h>

#include "hidl_test_support.h"
#include "hwbinder_wire.h"
#include "transport_state.h"

namespace {

namespace wire = android::hardware::wire;
using android::OK;
using android::sp;
using android::status_t;
using android::base::unique_fd;
using android::hardware::BHwBinder;
using android::hardware::BpHwBinder;
using android::hardware::Parcel;
using android::hardware::ProcessState;
using android::hardware::kMaxEarlyClaims;

// Records the thread its destructor ran on.
struct Gone {
  std::mutex lock;
  std::condition_variable changed;
  bool gone = false;
  std::thread::id thread;

  bool waitFor() {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(20), [this] { return gone; });
  }
  bool isGone() {
    std::lock_guard<std::mutex> hold(lock);
    return gone;
  }
};

class Watched : public BHwBinder {
 public:
  explicit Watched(Gone* gone) : gone_(gone) {}
  ~Watched() override {
    std::lock_guard<std::mutex> hold(gone_->lock);
    gone_->gone = true;
    gone_->thread = std::this_thread::get_id();
    gone_->changed.notify_all();
  }

 private:
  Gone* gone_;
};

// Hands out its object in the reply to every call: one reference for the
// caller each time.
// (Locked: the order between a call and forget() goes through the peer
// process, which the thread sanitizer cannot follow.)
class Giver : public BHwBinder {
 public:
  explicit Giver(sp<BHwBinder> given) : given_(std::move(given)) {}
  void forget() {
    std::lock_guard<std::mutex> hold(lock_);
    given_.clear();
  }

 protected:
  status_t onTransact(uint32_t, const Parcel&, Parcel* reply, uint32_t,
                      TransactCallback) override {
    std::lock_guard<std::mutex> hold(lock_);
    return reply->writeStrongBinder(given_);
  }

 private:
  std::mutex lock_;
  sp<BHwBinder> given_;
};

// An object a published giver hands out, and the record of its going.
struct Handed {
  Gone gone;
  sp<Giver> giver = new Giver(new Watched(&gone));
  const uint64_t giverId = ProcessState::self()->publish(giver);
};

// A process of its own that talks to this process's endpoint over one
// connection, one step at a time as the test asks.
class Peer {
 public:
  enum Op : uint32_t { kCall, kRelease, kAcquire, kPing };
  struct Step {
    uint32_t op;
    uint32_t count;
    uint64_t object;
  };

  Peer() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    const std::string endpoint = ProcessState::self()->endpoint();
    pid_ = fork();
    if (pid_ == 0) {
      close(pair[0]);
      alarm(60);
      Serve(pair[1], endpoint);
      _exit(0);
    }
    close(pair[1]);
    control_.reset(pair[0]);
  }
  ~Peer() {
    control_.reset();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

  // The object id the call's reply carried, 0 on failure.
  uint64_t call(uint64_t giver) { return ask({kCall, 0, giver}); }
  // Answered once the owner handled the release (a ping after it, on the
  // same connection).
  bool release(uint64_t object, uint32_t count) { return ask({kRelease, count, object}) == 1; }
  // The owner's answer status to an acquire: `from` 0 keeps a copy in
  // transit for this peer; otherwise one is counted for this peer, a copy
  // from that process.
  int32_t acquire(uint64_t object, pid_t from) {
    return static_cast<int32_t>(ask({kAcquire, static_cast<uint32_t>(from), object}));
  }

 private:
  uint64_t ask(Step step) {
    uint64_t answer = 0;
    if (write(control_.get(), &step, sizeof(step)) != sizeof(step) ||
        read(control_.get(), &answer, sizeof(answer)) != sizeof(answer)) {
      ADD_FAILURE() << "the peer process did not answer";
    }
    return answer;
  }

  static bool Exchange(int connection, const wire::Header& message, wire::Header* answer,
                       std::vector<uint8_t>* bytes) {
    std::vector<unique_fd> fds;
    return wire::SendMessage(connection, message, nullptr, {}) &&
           wire::ReceiveMessage(connection, answer, bytes, &fds);
  }

  static void Serve(int control, const std::string& endpoint) {
    unique_fd connection = wire::ConnectEndpoint(endpoint);
    Step step;
    while (read(control, &step, sizeof(step)) == sizeof(step)) {
      uint64_t answer = 0;
      wire::Header reply = {};
      std::vector<uint8_t> bytes;
      if (step.op == kCall) {
        wire::Header call = wire::ControlMessage(wire::kCall, step.object, 1);
        wire::BinderObject object = {};
        if (Exchange(connection.get(), call, &reply, &bytes) && reply.status == OK &&
            bytes.size() >= sizeof(object)) {
          memcpy(&object, bytes.data(), sizeof(object));
          answer = object.object;
        }
      } else if (step.op == kRelease) {
        answer = wire::SendMessage(connection.get(),
                                   wire::ControlMessage(wire::kRelease, step.object, step.count),
                                   nullptr, {}) &&
                 Exchange(connection.get(), wire::ControlMessage(wire::kPing), &reply, &bytes) &&
                 reply.kind == wire::kReply;
      } else if (step.op == kAcquire) {
        if (Exchange(connection.get(), wire::ControlMessage(wire::kAcquire, step.object, step.count),
                     &reply, &bytes)) {
          answer = static_cast<uint32_t>(reply.status);
        }
      }
      if (write(control, &answer, sizeof(answer)) != sizeof(answer)) return;
    }
  }

  pid_t pid_ = -1;
  unique_fd control_;
};

// The test process's own connection to its endpoint: it holds nothing.
void ReleaseFromHere(uint64_t object, uint32_t count) {
  unique_fd connection = wire::ConnectEndpoint(ProcessState::self()->endpoint());
  ASSERT_GE(connection.get(), 0);
  ASSERT_TRUE(wire::SendMessage(connection.get(), wire::ControlMessage(wire::kRelease, object, count),
                                nullptr, {}));
  ASSERT_TRUE(wire::ExchangeControl(connection.get(), wire::ControlMessage(wire::kPing)));
}

TEST(HidlReferences, AReleaseIsBelievedOnlyUpToWhatItsSenderHolds) {
  Handed handed;
  Gone& gone = handed.gone;
  sp<Giver>& giver = handed.giver;
  const uint64_t giverId = handed.giverId;
  Peer a, b;
  ASSERT_GT(a.pid(), 0);
  ASSERT_GT(b.pid(), 0);
  const uint64_t id = a.call(giverId);
  ASSERT_NE(id, 0u);
  ASSERT_EQ(a.call(giverId), id);  // a holds 2
  ASSERT_EQ(b.call(giverId), id);  // b holds 1
  giver->forget();

  // Processes that hold less than they give back: the object stays for b.
  ReleaseFromHere(id, 5);
  ASSERT_TRUE(a.release(id, 0xFFFFFFFFu));
  EXPECT_FALSE(gone.isGone());
  EXPECT_NE(ProcessState::self()->lookup(id), nullptr);
  // a forwards its copy to b: a copy in transit, which keeps the object
  // while b gives back what it held, until b asks for its own: b holds 1.
  EXPECT_EQ(a.acquire(id, 0), OK);
  ASSERT_TRUE(b.release(id, 1));
  EXPECT_FALSE(gone.isGone());
  EXPECT_EQ(b.acquire(id, a.pid()), OK);
  // A copy in transit is taken once: b asking again counts one more for b
  // and keeps nothing of a's.
  EXPECT_EQ(b.acquire(id, a.pid()), OK);
  ASSERT_TRUE(b.release(id, 1));
  EXPECT_FALSE(gone.isGone());
  ASSERT_TRUE(b.release(id, 1));
  ASSERT_TRUE(gone.waitFor());
  EXPECT_NE(gone.thread, std::this_thread::get_id());
  EXPECT_EQ(ProcessState::self()->lookup(id), nullptr);
  EXPECT_NE(b.acquire(id, b.pid()), OK);
}

TEST(HidlReferences, AReceiversClaimMayComeBeforeItsForwardersWord) {
  // The forwarder does not wait for the owner, so the receiver's claim on
  // the copy in transit may come first; the forwarder's word then keeps
  // nothing, up to kMaxEarlyClaims claims per object, past which a late
  // word keeps its copy as before.
  for (const uint64_t claims : {uint64_t{1}, kMaxEarlyClaims + 1}) {
    SCOPED_TRACE(claims);
    Handed handed;
    Peer a, b;
    ASSERT_GT(a.pid(), 0);
    ASSERT_GT(b.pid(), 0);
    const uint64_t id = b.call(handed.giverId);  // b holds 1
    ASSERT_NE(id, 0u);
    handed.giver->forget();
    for (uint64_t i = 0; i < claims; ++i) ASSERT_EQ(b.acquire(id, a.pid()), OK);
    for (uint64_t i = 0; i < claims; ++i) ASSERT_EQ(a.acquire(id, 0), OK);
    ASSERT_TRUE(b.release(id, static_cast<uint32_t>(claims + 1)));
    if (claims <= kMaxEarlyClaims) {
      EXPECT_TRUE(handed.gone.waitFor()) << "a word that came after its claim kept the object";
    } else {
      EXPECT_FALSE(handed.gone.isGone()) << "claims past the bound were remembered";
      EXPECT_NE(ProcessState::self()->lookup(id), nullptr);
    }
  }
}

TEST(HidlReferences, WhatAPeerGivesBackIsBounded) {
  Handed handed;
  Gone& gone = handed.gone;
  sp<Giver>& giver = handed.giver;
  const uint64_t giverId = handed.giverId;
  Peer peer;
  const uint64_t id = peer.call(giverId);
  ASSERT_NE(id, 0u);
  giver->forget();
  // Unknown objects: a refused acquire, an ignored release; the connection
  // stays served.
  EXPECT_NE(peer.acquire(id + 1, peer.pid()), OK);
  EXPECT_TRUE(peer.release(id + 1, 5));
  // The context object is never let go.
  EXPECT_TRUE(peer.release(0, 1));
  EXPECT_FALSE(gone.isGone());
  // More than was handed out: the object goes once, the count does not wrap.
  EXPECT_TRUE(peer.release(id, 0xFFFFFFFFu));
  ASSERT_TRUE(gone.waitFor());
  EXPECT_NE(peer.acquire(id, peer.pid()), OK);
}

// A served endpoint of the test's own that records the reference messages a
// proxy sends to its owner.
class RecordingOwner {
 public:
  RecordingOwner() : name_(qv_hidl_test::UnusedEndpointName()) {
    listener_ = wire::ListenEndpoint(name_);
  }
  ~RecordingOwner() {
    if (thread_.joinable()) thread_.join();
  }
  const std::string& name() const { return name_; }
  bool ok() const { return listener_.get() >= 0; }

  // Serves connections until `count` reference messages arrived; acquires
  // are answered, unless `silent` (the owner stopped, as far as the asking
  // process can tell: it never answers, and the connection is let go).
  void serve(size_t count, bool silent = false) {
    thread_ = std::thread([this, count, silent] {
      // Every connection at once, in the order messages come: a proxy
      // keeps one open for reuse, and sends on others meanwhile.
      std::vector<unique_fd> connections;
      while (seen_.size() < count) {
        std::vector<pollfd> polled = {{listener_.get(), POLLIN, 0}};
        for (const unique_fd& fd : connections) polled.push_back({fd.get(), POLLIN, 0});
        if (poll(polled.data(), polled.size(), 60000) <= 0) return;
        if (polled[0].revents != 0) {
          connections.emplace_back(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
          if (connections.back() < 0) return;
        }
        for (size_t i = 1; i < polled.size() && seen_.size() < count; ++i) {
          if (polled[i].revents == 0) continue;
          unique_fd& fd = connections[i - 1];
          wire::Header header;
          std::vector<uint8_t> bytes;
          std::vector<unique_fd> fds;
          if (!wire::ReceiveMessage(fd.get(), &header, &bytes, &fds)) {
            fd.reset();
            continue;
          }
          seen_.push_back(header);
          // Silent: the connection stays open, unanswered.
          if (header.kind != wire::kAcquire || silent) continue;
          wire::Header answer = wire::ControlMessage(wire::kReply, header.object);
          wire::SendMessage(fd.get(), answer, nullptr, {});
        }
        // Closed ones go (a reset descriptor is -1).
        connections.erase(std::remove_if(connections.begin(), connections.end(),
                                         [](const unique_fd& fd) { return fd < 0; }),
                          connections.end());
      }
    });
  }
  std::vector<wire::Header> seen() {
    thread_.join();
    return seen_;
  }

 private:
  std::string name_;
  unique_fd listener_;
  std::thread thread_;
  std::vector<wire::Header> seen_;
};

TEST(HidlReferences, ProxyAsksBeforeForwardingAndGivesBackAllItReceived) {
  RecordingOwner owner;
  ASSERT_TRUE(owner.ok());
  owner.serve(3);
  constexpr uint64_t kObject = 0x1234;
  constexpr pid_t kThirdProcess = 0x7ffe;
  {
    sp<BpHwBinder> first = BpHwBinder::create(owner.name(), kObject);
    sp<BpHwBinder> again = BpHwBinder::create(owner.name(), kObject);  // arrived twice
    ASSERT_EQ(first, again);
    Parcel forwarded;
    ASSERT_EQ(forwarded.writeStrongBinder(first), android::OK);
    // Sent back to this process: it reaches the proxy itself, nothing to
    // count. Sent to a third process: a copy kept in transit for this one
    // (the third asks for its own when it reads it).
    android::hardware::CreditReferences(forwarded, getpid());
    android::hardware::CreditReferences(forwarded, kThirdProcess);
    // The same bytes arriving from that third process: this process asks
    // for its own reference, naming where the copy came from, and counts
    // it once the owner answered.
    Parcel arrived;
    std::vector<uint8_t> bytes(forwarded.data(), forwarded.data() + forwarded.dataSize());
    ASSERT_EQ(arrived.setFromWire(std::move(bytes), {}), android::OK);
    arrived.setSender(kThirdProcess);
    sp<android::hardware::IBinder> read;
    ASSERT_EQ(arrived.readStrongBinder(&read), android::OK);
    EXPECT_EQ(read, sp<android::hardware::IBinder>(first));
  }
  std::vector<wire::Header> seen = owner.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].kind, wire::kAcquire);
  EXPECT_EQ(seen[0].object, kObject);
  EXPECT_EQ(seen[0].code, 0u);
  EXPECT_EQ(seen[0].flags, wire::kUnanswered) << "the forwarder waits on the owner";
  EXPECT_EQ(seen[1].kind, wire::kAcquire);
  EXPECT_EQ(seen[1].object, kObject);
  EXPECT_EQ(seen[1].code, static_cast<uint32_t>(kThirdProcess));
  EXPECT_EQ(seen[2].kind, wire::kRelease);
  EXPECT_EQ(seen[2].object, kObject);
  EXPECT_EQ(seen[2].code, 3u);
}

TEST(HidlReferences, AForwardedReferenceTheOwnerDoesNotAnswerForIsTakenAsCounted) {
  // The owner does not answer the receiver's claim within its bound; it
  // may count it when it runs again, so the receiver gives it back with
  // the proxy all the same (what goes back is never more than the owner
  // holds for it), or the object would stay as long as the receiver.
  RecordingOwner owner;
  ASSERT_TRUE(owner.ok());
  owner.serve(2, /*silent=*/true);
  constexpr uint64_t kObject = 0x4321;
  constexpr pid_t kForwarder = 0x7ffd;
  {
    Parcel written;
    ASSERT_EQ(written.writeStrongBinder(BpHwBinder::create(owner.name(), kObject)),
              android::OK);
    Parcel arrived;
    std::vector<uint8_t> bytes(written.data(), written.data() + written.dataSize());
    ASSERT_EQ(arrived.setFromWire(std::move(bytes), {}), android::OK);
    arrived.setSender(kForwarder);
    sp<android::hardware::IBinder> read;
    ASSERT_EQ(arrived.readStrongBinder(&read), android::OK);
    ASSERT_NE(read, nullptr);
  }
  std::vector<wire::Header> seen = owner.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].kind, wire::kAcquire);
  EXPECT_EQ(seen[0].code, static_cast<uint32_t>(kForwarder));
  EXPECT_EQ(seen[1].kind, wire::kRelease);
  EXPECT_EQ(seen[1].object, kObject);
  // The one the writer's proxy was counted, and the one taken as counted.
  EXPECT_EQ(seen[1].code, 2u);
}

}  // namespace
