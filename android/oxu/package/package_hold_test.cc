#include "package_hold.h"

#include <fcntl.h>
#include <poll.h>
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
  int chain = open((left + "/PEER_DUMP").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(chain, 0);
  for (int level = 0; level < 300; ++level) {
    ASSERT_EQ(mkdirat(chain, "d", 0700), 0);
    const int below = openat(chain, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(chain);
    ASSERT_GE(below, 0);
    chain = below;
  }
  close(chain);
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

// Leftovers past one removal turn's work (a crash dumper's folders of
// files) are taken in turns with the others: the cleaner removes them all.
TEST(PackageHoldTest, CleanerRemovesLeftoversLargerThanATurn) {
  TempDir root;
  const std::string temp = root / "temp";
  ASSERT_EQ(mkdir(temp.c_str(), 0777), 0);
  for (const char* name : {"db.large0", "db.large1", "db.small"}) {
    const std::string folder = temp + "/" + name;
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((folder + "/PEER_DUMP").c_str(), 0730), 0);
    const int files = std::string(name) == "db.small" ? 1 : 12000;
    for (int i = 0; i < files; ++i) {
      const int fd = open((folder + "/PEER_DUMP/" + std::to_string(i)).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      close(fd);
    }
  }
  EXPECT_TRUE(oxd_remove_unheld_packages(temp));
  EXPECT_FALSE(Exists(temp));
}

}  // namespace
