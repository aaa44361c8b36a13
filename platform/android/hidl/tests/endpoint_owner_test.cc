// A process that takes both the endpoint name and the pid of a service
// that died reaches no client: a reference names the process by its pid
// and its start, and every new connection must reach that process. Run in
// a pid namespace of the test's own, where the pid can be handed to the
// taker (the kernel's next pid is set there).
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <android-base/file.h>
#include <android/hidl/base/1.0/BnHwBase.h>
#include <android/hidl/base/1.0/BpHwBase.h>
#include <gtest/gtest.h>
#include <hidl/HidlTransportSupport.h>
#include <hwbinder/BpHwBinder.h>
#include <hwbinder/ProcessState.h>

#include "hidl_test_support.h"
#include "peer_process.h"
#include "process_identity.h"
#include "squatter.h"

namespace {

using android::sp;
using android::hardware::BpHwBinder;
using android::hardware::EndpointOwner;
using android::hardware::ProcessState;
using android::hardware::Return;
using android::hidl::base::V1_0::BnHwBase;
using android::hidl::base::V1_0::BpHwBase;
using android::hidl::base::V1_0::IBase;
using qv_hidl_test::PeerProcess;

// What a fresh process's ping through a reference to the endpoint's
// context object, naming `owner`, came to.
enum Pinged : int64_t { kAnswered = 1, kFailed = 2, kDeadObject = 3 };

int64_t PingThrough(const std::string& endpoint, const EndpointOwner& owner) {
  sp<IBase> service = new BpHwBase(BpHwBinder::create(endpoint, 0, owner));
  Return<void> pinged = service->ping();
  if (pinged.isOk()) return kAnswered;
  return pinged.isDeadObject() ? kDeadObject : kFailed;
}

// Clock ticks since boot, the unit and origin of a process's start time.
uint64_t BootTick() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const uint64_t ns_per_tick = 1000000000ull / static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
  return (static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec)) /
         ns_per_tick;
}

// The pid namespace's first process: an owner serving at `endpoint`, a
// client of it, its death, a taker of its pid and endpoint, and a client
// after that. Reports the first client's ping, whether the taker got the
// owner's pid and listens (1), the second client's ping, and how many
// messages reached the taker.
void OwnerAndTaker(const std::string& endpoint, int control) {
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    return;
  }
  auto owner = std::make_unique<PeerProcess>([&](int c) {
    if (!ProcessState::initWithEndpointName(endpoint)) return;
    ProcessState::self()->setContextObject(new BnHwBase(new IBase));
    ProcessState::self()->startThreadPool();
    PeerProcess::Report(c, getpid());
    PeerProcess::Report(c, static_cast<int64_t>(android::hardware::OwnStartTime()));
  });
  const EndpointOwner named = {static_cast<pid_t>(owner->next()),
                               static_cast<uint64_t>(owner->next())};
  if (named.pid != owner->pid() || named.start == 0) return;
  {
    PeerProcess client([&](int c) { PeerProcess::Report(c, PingThrough(endpoint, named)); });
    PeerProcess::Report(control, client.next());
  }
  owner->kill();
  // A pid is taken by a later process, in a later clock tick (the unit of
  // a start time) than its owner's start: elsewhere the kernel hands a
  // freed pid out again only after going round all the others. Only here,
  // where the next pid is set, could the taker start in the owner's tick.
  while (BootTick() <= named.start) usleep(1000);
  // The next process made here gets the owner's pid.
  if (!android::base::WriteStringToFile(std::to_string(named.pid - 1),
                                        "/proc/sys/kernel/ns_last_pid")) {
    return;
  }
  PeerProcess taker([&](int c) {
    if (getpid() != named.pid) {
      PeerProcess::Report(c, 0);
      return;
    }
    qv_hidl_test::SquatEndpoint(endpoint, c);
  });
  PeerProcess::Report(control, taker.next());
  {
    PeerProcess client([&](int c) { PeerProcess::Report(c, PingThrough(endpoint, named)); });
    PeerProcess::Report(control, client.next());
  }
  taker.go();
  PeerProcess::Report(control, taker.next());
}

TEST(HidlEndpointOwner, AProcessThatTakesADeadOwnersPidAndEndpointReachesNoClient) {
  const std::string endpoint = qv_hidl_test::UnusedEndpointName();
  PeerProcess outer([&](int control) {
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) return;
    const pid_t first = fork();
    if (first == 0) {
      alarm(120);
      OwnerAndTaker(endpoint, control);
      _exit(0);
    }
    while (first > 0 && waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
    }
  });
  EXPECT_EQ(outer.next(), kAnswered) << "a client of the live owner";
  ASSERT_EQ(outer.next(), 1) << "the taker got the owner's pid and its endpoint";
  EXPECT_EQ(outer.next(), kDeadObject) << "a client after the owner died";
  EXPECT_EQ(outer.next(), 0) << "messages of clients reached the process that took the pid";
}

}  // namespace
