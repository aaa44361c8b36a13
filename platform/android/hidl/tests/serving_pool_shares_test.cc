// What one user may hold of a service, as the forked children of one user
// (and of two) take all they are given: death watches on its own share,
// both on connections it holds and on connections past its share of
// them; connections past that share that have not said what they are; and
// what two users together leave a third.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>
#include <android/hidl/base/1.0/IBase.h>
#include <gtest/gtest.h>

#include "hidl_test_support.h"
#include "holding_service_process.h"
#include "hwbinder_wire.h"
#include "peer_bounds.h"
#include "peer_process.h"
#include "serving_pool_wire.h"

namespace {

namespace wire = android::hardware::wire;
using android::sp;
using android::base::unique_fd;
using android::hardware::PeerBounds;
using android::hidl::base::V1_0::IBase;
using qv_hidl_test::ConnectTo;
using qv_hidl_test::DeviceDescriptorLimit;
using qv_hidl_test::GetService;
using qv_hidl_test::HoldingService;
using qv_hidl_test::kDeviceDescriptors;
using qv_hidl_test::PeerProcess;
using qv_hidl_test::Ping;

constexpr int kChildren = 20;
// At a service with a device's descriptors: a user's watches, and what
// the reserve gives one user.
constexpr int64_t kWatchShare = kDeviceDescriptors / 16;
constexpr int64_t kReservePart = kDeviceDescriptors / 8 / 2;
static_assert(kWatchShare >= static_cast<int64_t>(PeerBounds::kMaxWatchesPerProcess));

// What a child takes at the endpoint, in this order (the watches first
// with `watchesFirst`).
struct Taking {
  bool connections;  // every connection it is given (pinged)
  int watches;       // up to this many death watches
  bool pingFirst;    // on connections that said something else first
  int silent;        // connections that never say anything
  bool watchesFirst = false;
};

// Counts of what a child got.
struct Got {
  int64_t connections = 0;
  int64_t watches = 0;
  int64_t silent = 0;  // silent connections let in (not refused)
};

// A child of user `uid` that takes at the endpoint what `taking` says,
// reports what it got and keeps it until the test ends.
std::unique_ptr<PeerProcess> Taker(const std::string& endpoint, uid_t uid, Taking taking) {
  return std::make_unique<PeerProcess>([endpoint, uid, taking](int control) {
    if (uid != getuid() && setresuid(uid, uid, uid) != 0) {
      PeerProcess::Report(control, -1);
      return;
    }
    static std::vector<unique_fd> kept;
    Got got;
    const auto connections = [&] {
      for (int i = 0; taking.connections && i < 200; ++i) {
        unique_fd fd = ConnectTo(endpoint);
        if (Ping(fd.get()) != wire::kReply) break;
        kept.push_back(std::move(fd));
        ++got.connections;
      }
    };
    if (!taking.watchesFirst) connections();
    for (int i = 0; i < taking.watches; ++i) {
      unique_fd fd = ConnectTo(endpoint);
      if (taking.pingFirst && Ping(fd.get()) != wire::kReply) break;
      wire::SendMessage(fd.get(), wire::ControlMessage(wire::kWatch), nullptr, {});
      if (qv_hidl_test::Answer(fd.get()) != wire::kReply) break;
      kept.push_back(std::move(fd));
      ++got.watches;
    }
    if (taking.watchesFirst) connections();
    std::vector<unique_fd> silent;
    for (int i = 0; i < taking.silent; ++i) silent.push_back(ConnectTo(endpoint));
    if (taking.silent > 0) {
      // The service decides on connections in the order they came: once
      // one opened after them is answered, a silent one it refused has
      // its refusal waiting.
      unique_fd after = ConnectTo(endpoint);
      Ping(after.get());
      for (unique_fd& fd : silent) {
        pollfd p = {fd.get(), POLLIN, 0};
        if (poll(&p, 1, 0) == 0) ++got.silent;
        kept.push_back(std::move(fd));
      }
    }
    PeerProcess::Report(control, got.connections);
    PeerProcess::Report(control, got.watches);
    PeerProcess::Report(control, got.silent);
  });
}

// What the children of one user got, each and in all.
struct Takers {
  std::vector<std::unique_ptr<PeerProcess>> children;
  std::vector<Got> each;
  Got total;

  bool start(const std::string& endpoint, uid_t uid, Taking taking, int count = kChildren) {
    for (int c = 0; c < count; ++c) {
      children.push_back(Taker(endpoint, uid, taking));
      if (children.back()->pid() <= 0) return false;
    }
    return true;
  }
  bool collect() {
    for (auto& child : children) {
      Got got;
      got.connections = child->next();
      got.watches = child->next();
      got.silent = child->next();
      if (got.connections < 0 || got.watches < 0 || got.silent < 0) return false;
      each.push_back(got);
      total.connections += got.connections;
      total.watches += got.watches;
      total.silent += got.silent;
    }
    return true;
  }
};

TEST(HidlServingShares, WatchesOfOneUserAreBoundedWhereverTheyCome) {
  struct Case {
    const char* what;
    Taking taking;
    // A child that holds nothing yet is let in on the reserve, where a
    // watch may come of it too; one that holds connections is not.
    int64_t mostWatches;
  };
  const Case cases[] = {
      {"connections of the user's share that become watches", {false, 12, true, 0},
       kWatchShare + kReservePart},
      {"watches announced as they connect", {false, 12, false, 0},
       kWatchShare + kReservePart},
      {"watches announced past the user's share of connections", {true, 12, false, 0},
       kWatchShare},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qv_hidl_test::ServiceManagerProcess manager(SERVICE_MANAGER_PATH);
    ASSERT_TRUE(manager.ok());
    HoldingService service("watched", 0, DeviceDescriptorLimit);
    ASSERT_GT(service.pid(), 0);
    Takers user;
    ASSERT_TRUE(user.start(service.endpoint(), getuid(), c.taking));
    ASSERT_TRUE(user.collect());
    // Each child tried 12: the user's share is met, and not passed.
    EXPECT_GE(user.total.watches, kWatchShare - 2);
    EXPECT_LE(user.total.watches, c.mostWatches);
    EXPECT_TRUE(service.alive());
  }
}

TEST(HidlServingShares, ConnectionsPastTheShareThatSayNothingAreBounded) {
  // Every child takes all the connections it is given, then opens 4 that
  // never say what they are: only a few of those are let in, per process
  // and per user.
  qv_hidl_test::ServiceManagerProcess manager(SERVICE_MANAGER_PATH);
  ASSERT_TRUE(manager.ok());
  HoldingService service("silent", 0, DeviceDescriptorLimit);
  ASSERT_GT(service.pid(), 0);
  Takers user;
  ASSERT_TRUE(user.start(service.endpoint(), getuid(), {true, 0, false, 4}));
  ASSERT_TRUE(user.collect());
  for (size_t c = 0; c < user.each.size(); ++c) {
    EXPECT_LE(user.each[c].silent, static_cast<int64_t>(PeerBounds::kUnsettledPerProcess))
        << "child " << c;
  }
  EXPECT_GE(user.total.silent, 1);
  EXPECT_LE(user.total.silent, static_cast<int64_t>(PeerBounds::kUnsettledPerUser));
}

TEST(HidlServingShares, TwoUsersTakingAllTheyMayLeaveAThirdRoom) {
  // The children of two users take, at a service with a device's
  // descriptors, every watch, connection and silent connection they are
  // given (enough children that, holding only watches when they ask for
  // connections, they take all the reserve gives each user too); a fresh
  // process of a third user, and this one (root, the service's own user),
  // are still served.
  constexpr int kEach = 2 * kDeviceDescriptors / 8 / 2 / PeerBounds::kReservedPerProcess;
  constexpr uid_t kUsers[] = {10071, 10072};
  constexpr uid_t kThird = 10073;
  qv_hidl_test::ServiceManagerProcess manager(SERVICE_MANAGER_PATH);
  ASSERT_TRUE(manager.ok());
  HoldingService service("crowded", 0, DeviceDescriptorLimit);
  ASSERT_GT(service.pid(), 0);
  std::vector<Takers> users(2);
  for (int u = 0; u < 2; ++u) {
    ASSERT_TRUE(
        users[u].start(service.endpoint(), kUsers[u], {true, 70, false, 4, true}, kEach));
  }
  for (Takers& user : users) ASSERT_TRUE(user.collect());
  PeerProcess third([](int control) {
    if (setresuid(kThird, kThird, kThird) != 0) return;
    sp<IBase> crowded = GetService("crowded");
    PeerProcess::Report(control, crowded != nullptr && crowded->ping().isOk() ? 1 : 0);
  });
  EXPECT_EQ(third.next(), 1) << "a third user's fresh process was not served";
  sp<IBase> crowded = GetService("crowded");
  ASSERT_NE(crowded, nullptr);
  EXPECT_TRUE(crowded->ping().isOk());
  EXPECT_TRUE(service.alive());
}

}  // namespace
