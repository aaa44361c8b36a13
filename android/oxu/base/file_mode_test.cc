#include "file_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st = {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Makes file (mode 0600) with a second name "second_name" in dir, and beside
// it a plain file "plain", a folder "folder" and a FIFO "fifo".
void MakeNames(const std::string& dir, const std::string& file) {
  close(open(file.c_str(), O_WRONLY | O_CREAT, 0600));
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  ASSERT_EQ(link(file.c_str(), (dir + "/second_name").c_str()), 0);
  close(open((dir + "/plain").c_str(), O_WRONLY | O_CREAT, 0600));
  ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
}

// One name and whether a change reaches what it names.
struct Case {
  const char* what;
  const char* name;
  bool changed;
};

// What a mode or owner change by name reaches: a folder or a file of one
// name, never what a link or a second name points at, and never a FIFO
// (which it must not wait on).
TEST(FileMode, OnlyFoldersAndFilesOfOneName) {
  char tmpl[] = "/tmp/oxu_mode_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string target = dir + "/target";
  ASSERT_NO_FATAL_FAILURE(MakeNames(dir, target));
  ASSERT_EQ(symlink(target.c_str(), (dir + "/link").c_str()), 0);
  Case const cases[] = {
      {"a plain file", "plain", true},
      {"a folder", "folder", true},
      {"a link: its target keeps its mode", "link", false},
      {"a second name of a file", "second_name", false},
      {"a FIFO", "fifo", false},
      {"nothing", "missing", false},
  };
  for (const Case& c : cases) {
    const std::string path = dir + "/" + c.name;
    EXPECT_EQ(oxd_set_mode(path, 01777, static_cast<uid_t>(-1), 1000), c.changed) << c.what;
    if (c.changed) {
      EXPECT_EQ(ModeOf(path), 01777u) << c.what;
    }
    // An owner change alone reaches what a mode change reaches.
    EXPECT_EQ(oxd_set_owner(path, 1045, 1045), c.changed) << c.what;
    struct stat st = {};
    if (c.changed && lstat(path.c_str(), &st) == 0) {
      EXPECT_EQ(st.st_uid, 1045u) << c.what;
      EXPECT_EQ(st.st_gid, 1045u) << c.what;
    }
  }
  EXPECT_EQ(ModeOf(target), 0600u);
  struct stat st = {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "the link's target keeps its owner";
  EXPECT_EQ(st.st_gid, 0u) << "the link's target keeps its group";
  struct stat link_st = {};
  ASSERT_EQ(lstat((dir + "/link").c_str(), &link_st), 0);
  EXPECT_EQ(link_st.st_uid, 0u) << "nor is the link itself changed";
  std::system(("rm -rf '" + dir + "'").c_str());
}

// A change by descriptor reaches what a change by name reaches: the
// descriptor may have been opened by a name someone else made a second name
// of a file the daemon never made (a hard link to it), and that file keeps
// its mode and owner.
TEST(FileMode, ByDescriptorOnlyFoldersAndFilesOfOneName) {
  char tmpl[] = "/tmp/oxu_mode_fd_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string foreign = dir + "/foreign";
  ASSERT_NO_FATAL_FAILURE(MakeNames(dir, foreign));
  Case const cases[] = {
      {"a plain file", "plain", true},
      {"a folder", "folder", true},
      {"a second name of a file", "second_name", false},
      {"a FIFO", "fifo", false},
  };
  for (const Case& c : cases) {
    const std::string path = dir + "/" + c.name;
    struct stat before = {};
    ASSERT_EQ(lstat(path.c_str(), &before), 0) << c.what;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << c.what;
    EXPECT_EQ(oxd_set_mode_fd(fd, 0666, 1045, 1045), c.changed) << c.what;
    close(fd);
    struct stat after = {};
    ASSERT_EQ(lstat(path.c_str(), &after), 0) << c.what;
    EXPECT_EQ(after.st_mode & 07777, c.changed ? 0666u : before.st_mode & 07777) << c.what;
    EXPECT_EQ(after.st_uid, c.changed ? 1045u : before.st_uid) << c.what;
  }
  EXPECT_EQ(ModeOf(foreign), 0600u);
  EXPECT_EQ(oxd_set_mode_fd(-1, 0666), false) << "no descriptor";
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
