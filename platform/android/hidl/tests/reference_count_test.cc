// References to served objects as peers give them: each publication is one
// reference, a forwarding peer asks for one more, a proxy going away gives
// back all it received, and the object goes on the serving thread that read
// the last one.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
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

#include "hwbinder_wire.h"

namespace {

namespace wire = android::hardware::wire;
using android::sp;
using android::base::unique_fd;
using android::hardware::BHwBinder;
using android::hardware::BpHwBinder;
using android::hardware::Parcel;
using android::hardware::ProcessState;

// Records the thread its destructor ran on.
struct Gone {
  std::mutex lock;
  std::condition_variable changed;
  bool gone = false;
  std::thread::id thread;

  bool waitFor() {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(10), [this] { return gone; });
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

wire::Header ReferenceMessage(uint32_t kind, uint64_t object, uint32_t count) {
  wire::Header header = {};
  header.magic = wire::kMagic;
  header.kind = kind;
  header.object = object;
  header.code = count;
  return header;
}

// A peer's connection to this process's endpoint.
unique_fd ConnectToUs() { return wire::ConnectEndpoint(ProcessState::self()->endpoint()); }

int32_t Acquire(int connection, uint64_t object) {
  EXPECT_TRUE(wire::SendMessage(connection, ReferenceMessage(wire::kAcquire, object, 0), nullptr, {}));
  wire::Header answer;
  std::vector<uint8_t> bytes;
  std::vector<unique_fd> fds;
  EXPECT_TRUE(wire::ReceiveMessage(connection, &answer, &bytes, &fds));
  EXPECT_EQ(answer.kind, wire::kReply);
  return answer.status;
}

void Release(int connection, uint64_t object, uint32_t count) {
  ASSERT_TRUE(wire::SendMessage(connection, ReferenceMessage(wire::kRelease, object, count), nullptr, {}));
}

TEST(HidlReferences, ObjectGoesOnTheServingThreadWithItsLastPeerReference) {
  Gone gone;
  uint64_t id;
  {
    sp<Watched> object = new Watched(&gone);
    id = ProcessState::self()->publish(object);
    ASSERT_EQ(ProcessState::self()->publish(object), id);  // a second copy sent out
  }
  unique_fd peer = ConnectToUs();
  ASSERT_GE(peer.get(), 0);
  EXPECT_EQ(Acquire(peer.get(), id), 0);  // a third, forwarded by someone
  Release(peer.get(), id, 2);
  // Messages on one connection are served in order: once this answers, the
  // release before it was handled.
  EXPECT_EQ(Acquire(peer.get(), id), 0);
  EXPECT_NE(ProcessState::self()->lookup(id), nullptr);
  Release(peer.get(), id, 2);
  ASSERT_TRUE(gone.waitFor());
  EXPECT_NE(gone.thread, std::this_thread::get_id());
  EXPECT_EQ(ProcessState::self()->lookup(id), nullptr);
}

TEST(HidlReferences, WhatAPeerGivesBackIsBounded) {
  Gone gone;
  uint64_t id;
  {
    sp<Watched> object = new Watched(&gone);
    id = ProcessState::self()->publish(object);
  }
  unique_fd peer = ConnectToUs();
  ASSERT_GE(peer.get(), 0);
  // Unknown objects: a refused acquire, an ignored release; the connection
  // stays served.
  EXPECT_NE(Acquire(peer.get(), id + 1), 0);
  Release(peer.get(), id + 1, 5);
  // The context object is never let go.
  Release(peer.get(), 0, 1);
  // More than was handed out: the object goes once, the count does not wrap.
  Release(peer.get(), id, 0xFFFFFFFFu);
  ASSERT_TRUE(gone.waitFor());
  EXPECT_NE(Acquire(peer.get(), id), 0);
}

// A served endpoint of the test's own that records the reference messages a
// proxy sends to its owner.
class RecordingOwner {
 public:
  RecordingOwner() : name_("hidl-ref-test-" + std::to_string(getpid())) {
    listener_ = wire::ListenEndpoint(name_);
  }
  ~RecordingOwner() {
    if (thread_.joinable()) thread_.join();
  }
  const std::string& name() const { return name_; }
  bool ok() const { return listener_.get() >= 0; }

  // Serves connections until `count` reference messages arrived; acquires
  // are answered.
  void serve(size_t count) {
    thread_ = std::thread([this, count] {
      std::vector<unique_fd> connections;
      while (seen_.size() < count) {
        int fd = accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        connections.emplace_back(fd);
        wire::Header header;
        std::vector<uint8_t> bytes;
        std::vector<unique_fd> fds;
        while (seen_.size() < count && wire::ReceiveMessage(fd, &header, &bytes, &fds)) {
          seen_.push_back(header);
          if (header.kind != wire::kAcquire) break;
          wire::Header answer = ReferenceMessage(wire::kReply, header.object, 0);
          if (!wire::SendMessage(fd, answer, nullptr, {})) break;
        }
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
  owner.serve(2);
  constexpr uint64_t kObject = 0x1234;
  {
    sp<BpHwBinder> first = BpHwBinder::create(owner.name(), kObject);
    sp<BpHwBinder> again = BpHwBinder::create(owner.name(), kObject);  // arrived twice
    ASSERT_EQ(first, again);
    Parcel forwarded;
    ASSERT_EQ(forwarded.writeStrongBinder(first), android::OK);
  }
  std::vector<wire::Header> seen = owner.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].kind, wire::kAcquire);
  EXPECT_EQ(seen[0].object, kObject);
  EXPECT_EQ(seen[1].kind, wire::kRelease);
  EXPECT_EQ(seen[1].object, kObject);
  EXPECT_EQ(seen[1].code, 2u);
}

}  // namespace
