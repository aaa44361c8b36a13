#include "crash_peer_check.h"

#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <string>

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

namespace {

using android::base::unique_fd;

// A peer of a listening socket: a child of this test (so it runs this
// test's program) that takes uid and then connects, as a crash peer would.
// The credentials are what SO_PEERCRED of the accepted connection says.
class Peer {
 public:
  Peer(int listener, const sockaddr_un& addr, socklen_t addr_len, uid_t uid) {
    pid_ = fork();
    if (pid_ == 0) {
      // Connects whatever becomes of the change: the uid check below tells.
      (void)!setresgid(uid, uid, uid);
      (void)!setresuid(uid, uid, uid);
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), addr_len) != 0) _exit(2);
      pause();
      _exit(0);
    }
    connection_.reset(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    socklen_t len = sizeof(cred_);
    ok_ = connection_ >= 0 &&
          getsockopt(connection_.get(), SOL_SOCKET, SO_PEERCRED, &cred_, &len) == 0;
  }
  ~Peer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return ok_; }
  const struct ucred& cred() const { return cred_; }

 private:
  pid_t pid_ = -1;
  unique_fd connection_;
  struct ucred cred_ = {};
  bool ok_ = false;
};

// A device's list of programs, longer than the fixed-size property calls'
// 91 characters, that names this test's own program last. Other programs
// come first, more than 91 characters of them whatever the checkout's path,
// and the whole list is at least 200 characters.
std::string LongListEndingWith(const std::string& last) {
  std::string list;
  for (int i = 0; list.size() < 120 || list.size() + last.size() < 200; ++i) {
    list += "/vendor/bin/hw/crash_dump_" + std::to_string(i) + ",";
  }
  return list + last;
}

// Both kinds of crash peer must run a configured program; only the core
// forwarder must also run as root. Here both kinds are configured as a long
// list ending in this test's own program, so the uid alone decides.
TEST(CrashPeerCheck, RootIsRequiredOfTheForwarderAlone) {
  char tmpl[] = "/tmp/oxu_peer_props_XXXXXX";
  const std::string root = mkdtemp(tmpl);
  char self[PATH_MAX];
  ASSERT_NE(realpath("/proc/self/exe", self), nullptr);
  const std::string list = LongListEndingWith(self);
  ASSERT_GE(list.size(), 200u);
  std::ofstream(root + "/" + kCrashDumpProgramsProperty) << list;
  std::ofstream(root + "/" + kCoreForwarderProgramsProperty) << list;
  const char* saved = getenv("QV_PROPERTY_ROOT");
  const std::string saved_root = saved ? saved : "";
  setenv("QV_PROPERTY_ROOT", root.c_str(), 1);

  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  const std::string name = "oxu_peer_check_" + std::to_string(getpid());
  memcpy(addr.sun_path + 1, name.data(), name.size());
  const socklen_t addr_len =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  unique_fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), addr_len), 0);
  ASSERT_EQ(listen(listener.get(), 4), 0);

  struct Case {
    const char* what;
    CrashPeerKind kind;
    uid_t uid;
    bool accepted;
  } const cases[] = {
      {"a root crash dumper", CrashPeerKind::kCrashDump, 0, true},
      {"a crash dumper running as an app", CrashPeerKind::kCrashDump, 10057, true},
      {"a root core forwarder", CrashPeerKind::kCoreForwarder, 0, true},
      {"a core forwarder running as an app", CrashPeerKind::kCoreForwarder, 10057, false},
  };
  for (const Case& c : cases) {
    Peer peer(listener.get(), addr, addr_len, c.uid);
    ASSERT_TRUE(peer.ok()) << c.what;
    ASSERT_EQ(peer.cred().uid, c.uid) << c.what;
    EXPECT_EQ(oxd_crash_peer_is(c.kind, peer.cred().pid, peer.cred().uid), c.accepted) << c.what;
  }

  if (saved) {
    setenv("QV_PROPERTY_ROOT", saved_root.c_str(), 1);
  } else {
    unsetenv("QV_PROPERTY_ROOT");
  }
  std::system(("rm -rf '" + root + "'").c_str());
}

}  // namespace
