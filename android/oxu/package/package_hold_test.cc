#include "package_hold.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "package_test_support.h"

namespace {

using oxd_package_test::TempDir;

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A worker process that holds folder until the test lets it go.
class HoldingWorker {
 public:
  explicit HoldingWorker(const std::string& folder) {
    int ready[2], release[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(release), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      char held = oxd_hold_package_folder(folder) ? 'y' : 'n';
      if (write(ready[1], &held, 1) != 1) _exit(1);
      char byte;
      (void)!read(release[0], &byte, 1);  // ends when the test closes its end
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    struct pollfd pfd = {ready[0], POLLIN, 0};
    char held = 'n';
    if (poll(&pfd, 1, 10000) == 1 && read(ready[0], &held, 1) == 1) held_ = held == 'y';
    close(ready[0]);
  }
  ~HoldingWorker() {
    close(release_);
    waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

// Names past sixteen removal turns of 4096 names each: a removal that gave
// up after a fixed count of turns would leave some.
constexpr int kPastSixteenTurns = 70000;

// A chain of depth folders under folder, as a crash dumper of an earlier
// version dug it through held descriptors.
void DigChain(const std::string& folder, int depth) {
  int chain = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(chain, 0) << folder;
  for (int level = 0; level < depth; ++level) {
    ASSERT_EQ(mkdirat(chain, "d", 0700), 0);
    const int below = openat(chain, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(chain);
    ASSERT_GE(below, 0);
    chain = below;
  }
  close(chain);
}

// Files under folder, named by number.
void MakeFiles(const std::string& folder, int count) {
  for (int i = 0; i < count; ++i) {
    const int fd = open((folder + "/" + std::to_string(i)).c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
  }
}

TEST(PackageHoldTest, CleanerKeepsPackagesAWorkerHolds) {
  TempDir root;
  const std::string temp = root / "temp";
  ASSERT_EQ(mkdir(temp.c_str(), 0777), 0);
  const std::string busy = temp + "/db.busy00", left = temp + "/db.left00";
  ASSERT_EQ(mkdir(busy.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(left.c_str(), 0777), 0);
  // A crash dumper of an earlier run left a chain 300 folders deep in its
  // folder of the package: the cleaner ends and removes it all.
  ASSERT_EQ(mkdir((left + "/PEER_DUMP").c_str(), 0730), 0);
  DigChain(left + "/PEER_DUMP", 300);
  ASSERT_FALSE(HasFatalFailure());
  std::ofstream(busy + "/__exp_main.txt") << "being written";
  std::ofstream(left + "/__exp_main.txt") << "from an earlier run";
  std::ofstream(temp + "/stray") << "x";
  {
    HoldingWorker worker(busy);
    ASSERT_TRUE(worker.held());
    EXPECT_FALSE(oxd_remove_unheld_packages(temp));
    EXPECT_TRUE(Exists(busy + "/__exp_main.txt"));
    EXPECT_FALSE(Exists(left));
    EXPECT_FALSE(Exists(temp + "/stray"));
  }
  // Once the worker is gone the folder goes, and the temporary folder too.
  EXPECT_TRUE(oxd_remove_unheld_packages(temp));
  EXPECT_FALSE(Exists(temp));
}

// Leftovers past one removal turn's work, and past sixteen turns (a crash
// dumper's folders of files, a chain dug deeper than any turn goes, a tree
// of both), are taken in turns with the others: the cleaner removes them
// all, in one run.
TEST(PackageHoldTest, CleanerRemovesLeftoversLargerThanATurn) {
  TempDir root;
  const std::string temp = root / "temp";
  ASSERT_EQ(mkdir(temp.c_str(), 0777), 0);
  for (const char* name : {"db.tree", "db.large0", "db.large1", "db.small"}) {
    const std::string folder = temp + "/" + name;
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    const std::string peer = folder + "/PEER_DUMP";
    ASSERT_EQ(mkdir(peer.c_str(), 0730), 0);
    if (std::string(name) == "db.tree") {
      DigChain(peer, 1000);
      for (int i = 0; i < kPastSixteenTurns / 1000; ++i) {
        const std::string branch = peer + "/b" + std::to_string(i);
        ASSERT_EQ(mkdir(branch.c_str(), 0700), 0);
        MakeFiles(branch, 1000);
      }
    } else {
      MakeFiles(peer, std::string(name) == "db.small" ? 1 : 12000);
    }
    ASSERT_FALSE(HasFatalFailure());
  }
  EXPECT_TRUE(oxd_remove_unheld_packages(temp));
  EXPECT_FALSE(Exists(temp));
}

// A worker removes the package it did not place whole, however many turns
// that takes.
TEST(PackageHoldTest, AWorkerRemovesItsPackageWhole) {
  TempDir root;
  const std::string folder = root / "db.own000";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((folder + "/PEER_DUMP").c_str(), 0700), 0);
  MakeFiles(folder + "/PEER_DUMP", kPastSixteenTurns);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(oxd_hold_package_folder(folder));
  oxd_remove_unplaced_package();
  EXPECT_FALSE(Exists(folder));
}

// In a mount namespace of its own (the machine's mounts untouched), a
// package that cannot be removed (a file system mounted in it, as only the
// machine can mount) is left; run stands for the crashes that then look for
// it. The child's exit status is run's.
int InNamespaceWithMountIn(const std::string& left, int (*run)(const std::string& left)) {
  const pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mkdir((left + "/PEER_DUMP/mounted").c_str(), 0700) != 0 ||
        mount("tmpfs", (left + "/PEER_DUMP/mounted").c_str(), "tmpfs", 0, "size=1m") != 0) {
      _exit(100);
    }
    _exit(run(left));
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// In temp, a worker's own package "db.own000" and, beside it, a package
// "db.left00" with its dump folder, marked for uid and held by no one.
void MakeLeftoverBeside(const std::string& temp, uid_t uid) {
  const std::string left = temp + "/db.left00";
  ASSERT_EQ(mkdir(temp.c_str(), 0711), 0);
  ASSERT_EQ(mkdir(left.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((left + "/PEER_DUMP").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((temp + "/db.own000").c_str(), 0700), 0);
  ASSERT_TRUE(oxd_mark_package_for(left, uid));
}

// A package left for one uid is charged to that uid alone: per-user uids of
// other lengths that share its leading digits (user 0's app 10100 and user
// 10's app 1010066), or whose digits it begins with, are not charged.
TEST(PackageHoldTest, ALeftoverIsChargedToItsOwnUidAlone) {
  TempDir root;
  const std::string temp = root / "temp";
  const std::string left = temp + "/db.left00";
  MakeLeftoverBeside(temp, 1010066);
  ASSERT_FALSE(HasFatalFailure());
  const int charged = InNamespaceWithMountIn(left, [](const std::string& left) {
    const std::string own = left.substr(0, left.rfind('/')) + "/db.own000";
    struct Case {
      uid_t app;
      bool charged;
    } const cases[] = {{10100, false}, {101006, false}, {10100660, false}, {1010066, true}};
    int wrong = 0;
    for (const Case& c : cases) {
      if ((oxd_left_package_of(own, c.app) == left) != c.charged) wrong |= 1 << (&c - cases);
    }
    return wrong;
  });
  EXPECT_EQ(charged, 0) << "bit n set: case n wrongly charged or not (100: no namespace)";
}

// A leftover of the app found at its next crash is removed there whole,
// however many turns that takes; the crash is then not charged.
TEST(PackageHoldTest, ALeftoverFoundAgainIsRemovedWhole) {
  TempDir root;
  const std::string temp = root / "temp";
  const std::string left = temp + "/db.left00", own = temp + "/db.own000";
  MakeLeftoverBeside(temp, 10100);
  MakeFiles(left + "/PEER_DUMP", 3 * 4096);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(oxd_left_package_of(own, 10100), "");
  EXPECT_FALSE(Exists(left));
}

}  // namespace
