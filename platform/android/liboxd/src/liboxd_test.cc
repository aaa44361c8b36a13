#include "liboxd.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <android-base/file.h>
#include <cutils/properties.h>
#include <gtest/gtest.h>

namespace {

std::string MakeTempDir(const char* base = "/tmp") {
  std::string path = std::string(base) + "/liboxd_XXXXXX";
  EXPECT_NE(mkdtemp(path.data()), nullptr);
  return path;
}

int Shell(const std::string& command) {
  int status = system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::string& path) {
  std::string text;
  android::base::ReadFileToString(path, &text);
  return text;
}

TEST(Names, SafeForFoldersAndHistoryLines) {
  const int classes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                         1000, 1001, 1002, 1005, 1006, 1007, 1008, 77, -1};
  for (int exp_class : classes) {
    for (int level = -1; level <= 4; ++level) {
      std::string name = oxu_get_exp_name(level, exp_class);
      EXPECT_EQ(name.find_first_of(",/"), std::string::npos) << name;
    }
    std::string short_name = oxu_get_class_name(exp_class);
    EXPECT_FALSE(short_name.empty());
    EXPECT_EQ(short_name.find_first_of(",/ "), std::string::npos) << short_name;
  }
  // The slog monitor recognises these classes by these words.
  struct Want {
    int exp_class;
    const char* word;
  };
  for (Want want : {Want{8, "ANR"}, Want{11, "WTF"}, Want{13, "ManualDump"}, Want{1001, "systemapi"},
                    Want{1002, "systemapi"}}) {
    for (int level = 0; level <= 3; ++level) {
      EXPECT_NE(std::string(oxu_get_exp_name(level, want.exp_class)).find(want.word),
                std::string::npos)
          << want.exp_class;
    }
    EXPECT_NE(std::string(oxu_get_class_name(want.exp_class)).find(want.word), std::string::npos);
  }
  EXPECT_STRNE(oxu_get_socket_server_name(), oxu_get_ps_socket_server_name(-1));
}

TEST(KernelNodes, WritesAreRedirectedOrRefused) {
  std::string root = MakeTempDir();
  setenv("OXD_NODE_ROOT", root.c_str(), 1);
  EXPECT_EQ(fop_file_write_string("/proc/ppm/policy/sysboost_core", "6 4"), 0);
  EXPECT_EQ(ReadFile(root + "/proc/ppm/policy/sysboost_core"), "6 4");
  EXPECT_EQ(fop_file_write_string("/proc/ppm/policy/sysboost_core", "6 0"), 0);
  EXPECT_EQ(ReadFile(root + "/proc/ppm/policy/sysboost_core"), "6 0");  // truncated
  EXPECT_EQ(fop_file_write_string_append("/sys/kernel/tracing/snapshot", "1"), 0);
  EXPECT_EQ(fop_file_write_string_append("/sys/kernel/tracing/snapshot", "1"), 0);
  EXPECT_EQ(ReadFile(root + "/sys/kernel/tracing/snapshot"), "11");
  EXPECT_NE(fop_file_write_string("/proc/../etc/x", "1"), 0);
  // Spelled differently, still a kernel node.
  EXPECT_EQ(fop_file_write_string("//proc/./cpu//alignment", "5"), 0);
  EXPECT_EQ(ReadFile(root + "/proc/cpu/alignment"), "5");

  unsetenv("OXD_NODE_ROOT");
  EXPECT_NE(fop_file_write_string("/proc/cpu/alignment", "5"), 0);
  EXPECT_NE(fop_file_write_string("/./sys/kernel/tracing/snapshot", "1"), 0);
  // Ordinary paths are written where they are.
  EXPECT_EQ(fop_file_write_string((root + "/plain").c_str(), "abc"), 0);
  char buf[8];
  EXPECT_EQ(fop_file_read_string((root + "/plain").c_str(), buf, sizeof(buf)), 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(fop_file_read_string((root + "/plain").c_str(), buf, 3), 2);  // cut, terminated
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(dop_delete_dir(root.c_str()), 0);
}

TEST(Files, CopyAppendAndNoFollow) {
  std::string root = MakeTempDir();
  std::string a = root + "/a", b = root + "/b", link = root + "/link";
  ASSERT_EQ(fop_file_write_string(a.c_str(), "one\n"), 0);
  EXPECT_EQ(fop_copy_file(a.c_str(), b.c_str()), 0);
  EXPECT_EQ(fop_append_file(a.c_str(), b.c_str()), 0);
  EXPECT_EQ(ReadFile(b), "one\none\n");
  EXPECT_NE(fop_copy_file((root + "/missing").c_str(), b.c_str()), 0);
  // A planted link is not written through.
  ASSERT_EQ(symlink(a.c_str(), link.c_str()), 0);
  EXPECT_NE(fop_file_write_string(link.c_str(), "evil"), 0);
  EXPECT_EQ(ReadFile(a), "one\n");
  EXPECT_EQ(fop_ftruncate_size_to_0(b.c_str()), 0);
  EXPECT_EQ(ReadFile(b), "");
  EXPECT_EQ(dop_delete_dir(root.c_str()), 0);
}

TEST(Dirs, CreateAndDeleteWithoutFollowingLinks) {
  std::string root = MakeTempDir();
  std::string outside = MakeTempDir();
  ASSERT_EQ(fop_file_write_string((outside + "/keep").c_str(), "k"), 0);
  std::string tree = root + "/x/y/z";
  EXPECT_EQ(dop_create_dirs(tree.c_str(), 0750, 1), 0);
  EXPECT_TRUE(dir_is_exist(tree.c_str()));
  struct stat st;
  ASSERT_EQ(stat(tree.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_EQ(dop_create_dirs(tree.c_str(), 0750, 1), 0);  // existing is fine
  ASSERT_EQ(symlink(outside.c_str(), (root + "/x/escape").c_str()), 0);
  EXPECT_EQ(dop_delete_dir(root.c_str()), 0);
  EXPECT_FALSE(dir_is_exist(root.c_str()));
  EXPECT_TRUE(fop_file_is_exist((outside + "/keep").c_str()));
  EXPECT_NE(dop_delete_dir("/"), 0);
  dop_delete_dir(outside.c_str());
}

// Files of a folder, counted without following links.
size_t CountFiles(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  size_t count = 0;
  while (dir && readdir(dir.get()) != nullptr) ++count;
  return count >= 2 ? count - 2 : 0;
}

// Makes count empty files named f0, f1... in folder.
void MakeFiles(const std::string& folder, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string name = folder + "/f" + std::to_string(i);
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << name;
    close(fd);
  }
}

// The names of a folder in the order a listing gives them.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  while (dir) {
    struct dirent* entry = readdir(dir.get());
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

// Another user owns many folders inside the tree being removed and swaps
// each (rename exchange) with a link, kept in a folder of its own, to a
// folder of files it may not touch, named as its own: it follows the
// removal from folder to folder in the order the removal lists them, and
// swaps the one the removal is about to reach until it is gone. Nothing
// outside the tree is removed.
TEST(Dirs, DeleteIsNotLedOutOfTheTreeByASwappedLink) {
  constexpr int kFiles = 2000;
  constexpr int kSwapped = 600;
  constexpr int kFilesEach = 8;
  // On a tmpfs where there is one: a rename there costs the racer least.
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  const std::string outside = MakeTempDir(base);
  const std::string kept = outside + "/kept";
  const std::string root = MakeTempDir(base);
  const std::string tree = root + "/package";
  // The links wait outside the tree, where the user may make names too.
  const std::string own = root + "/own";
  ASSERT_EQ(mkdir(kept.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
  MakeFiles(kept, kFiles);
  for (int i = 0; i < kSwapped; ++i) {
    const std::string mine = tree + "/m" + std::to_string(i);
    ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
    MakeFiles(mine, kFilesEach);
    ASSERT_EQ(symlink(kept.c_str(), (own + "/m" + std::to_string(i)).c_str()), 0);
  }
  const std::vector<std::string> order = Listing(tree);
  ASSERT_EQ(order.size(), static_cast<size_t>(kSwapped));

  // The racer: a process of its own, swapping until told to stop (or its
  // own bound of time runs out).
  int ready[2], stop[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(stop, O_CLOEXEC | O_NONBLOCK), 0);
  pid_t racer = fork();
  ASSERT_GE(racer, 0);
  if (racer == 0) {
    close(ready[0]);
    close(stop[1]);
    const time_t end = time(nullptr) + 120;
    char byte = 0;
    bool told = false;
    size_t at = 0;
    for (long i = 0; at < order.size(); ++i) {
      const std::string mine = tree + "/" + order[at];
      const std::string swap = own + "/" + order[at];
      // Gone from the tree (removed, as a folder or as the link): on to
      // the next.
      if (renameat2(AT_FDCWD, mine.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) != 0) ++at;
      if (!told) told = write(ready[1], "r", 1) == 1;
      if (i % 64 == 0 && (read(stop[0], &byte, 1) == 0 || time(nullptr) > end)) break;
    }
    _exit(0);
  }
  close(ready[1]);
  close(stop[0]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  dop_delete_dir(tree.c_str());
  close(stop[1]);
  int status = 0;
  ASSERT_EQ(waitpid(racer, &status, 0), racer);
  close(ready[0]);

  EXPECT_EQ(CountFiles(kept), static_cast<size_t>(kFiles)) << "files removed outside the tree";
  EXPECT_EQ(dop_delete_dir(root.c_str()), 0);
  EXPECT_FALSE(dir_is_exist(root.c_str()));
  EXPECT_EQ(dop_delete_dir(outside.c_str()), 0);
}

// A link the remover may not unlink stays in the tree for as long as the
// removal runs: another user's link in that user's sticky folder, which
// the remover could follow (the link's owner is the folder's). The removal
// never opens it as a folder: the files it leads to stay, and the tree is
// left, reported as not removed.
TEST(Dirs, ALinkThatStaysIsNeverFollowed) {
  constexpr uid_t kRemover = 65534, kOther = 65533;
  const std::string root = MakeTempDir();
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  const std::string kept = root + "/kept";
  const std::string tree = root + "/tree";
  const std::string shared = tree + "/shared";
  ASSERT_EQ(mkdir(kept.c_str(), 0700), 0);
  MakeFiles(kept, 4);
  ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(symlink(kept.c_str(), (shared + "/link").c_str()), 0);
  ASSERT_EQ(lchown((shared + "/link").c_str(), kOther, kOther), 0);
  ASSERT_EQ(chown(shared.c_str(), kOther, kOther), 0);
  ASSERT_EQ(Shell("chown -R " + std::to_string(kRemover) + " " + kept + " " + tree +
                  " && chown " + std::to_string(kRemover) + " " + root),
            0);
  ASSERT_EQ(lchown((shared + "/link").c_str(), kOther, kOther), 0);
  ASSERT_EQ(chown(shared.c_str(), kOther, kOther), 0);
  pid_t remover = fork();
  ASSERT_GE(remover, 0);
  if (remover == 0) {
    if (setresgid(kRemover, kRemover, kRemover) != 0 || setresuid(kRemover, kRemover, kRemover) != 0) {
      _exit(3);
    }
    _exit(dop_delete_dir(tree.c_str()) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(remover, &status, 0), remover);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "a tree that stays was reported removed";
  EXPECT_EQ(CountFiles(kept), 4u) << "files removed through a link";
  EXPECT_EQ(dop_delete_dir(root.c_str()), 0);
}

// A chain of one-letter folders depth deep under top, made through held
// descriptors (deeper than a path may name). Each folder is watched for
// its opens; the watch descriptors go to watched.
void MakeChain(const std::string& top, int depth, int watcher, std::vector<int>* watched) {
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < depth; ++level) {
    ASSERT_EQ(mkdirat(fd, "d", 0700), 0) << level;
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    ASSERT_EQ(fchown(fd, 65534, 65534), 0);
    int wd = inotify_add_watch(watcher, ("/proc/self/fd/" + std::to_string(fd)).c_str(), IN_OPEN);
    ASSERT_GE(wd, 0);
    watched->push_back(wd);
  }
  // A file at the bottom, and a folder of root's in which another user can
  // remove nothing.
  ASSERT_EQ(mkdirat(fd, "root", 0755), 0);
  int file = openat(fd, "root/file", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  close(file);
  close(fd);
}

// Removal costs work linear in the tree: every folder is opened at most
// once, whether the tree can be removed (a chain deeper than any bound on
// held folders) or not (a folder at depth 8 that the remover may not empty
// stays, and nothing above it is walked again). The removal runs as
// another user, to whom the root-owned folder at the bottom is closed.
TEST(Dirs, RemovalOpensEachFolderOnce) {
  struct Case {
    const char* what;
    int depth;
    bool blocked;  // the bottom folder of root's is left for root
  } const cases[] = {
      {"folder the remover may not empty at depth 3", 3, true},
      {"200-deep chain", 200, false},
      {"3000-deep chain", 3000, false},
      {"folder the remover may not empty at depth 8", 8, true},
      {"folder the remover may not empty at depth 150", 150, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string root = MakeTempDir();
    ASSERT_EQ(chown(root.c_str(), 65534, 65534), 0);
    const std::string tree = root + "/tree";
    ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
    ASSERT_EQ(chown(tree.c_str(), 65534, 65534), 0);
    const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    std::vector<int> watched;
    MakeChain(tree, c.depth, watcher, &watched);
    if (!c.blocked) {
      // Root's folder at the bottom is the other user's too.
      ASSERT_EQ(Shell("chown -R 65534:65534 " + tree), 0);
    }
    // Only the removal's opens are counted.
    alignas(struct inotify_event) char events[64 * 1024];
    while (read(watcher, events, sizeof(events)) > 0) {
    }
    pid_t remover = fork();
    ASSERT_GE(remover, 0);
    if (remover == 0) {
      if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
      _exit(dop_delete_dir(tree.c_str()) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(remover, &status, 0), remover);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.blocked ? 1 : 0);
    EXPECT_EQ(dir_is_exist(tree.c_str()) != 0, c.blocked);

    std::map<int, int> opens;
    for (ssize_t got; (got = read(watcher, events, sizeof(events))) > 0;) {
      for (char* at = events; at < events + got;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(at);
        // Opens of the watched folder itself, not of a name in it.
        if ((event->mask & IN_OPEN) && event->len == 0) ++opens[event->wd];
        ASSERT_FALSE(event->mask & IN_Q_OVERFLOW);
        at += sizeof(struct inotify_event) + event->len;
      }
    }
    int most = 0;
    for (const auto& [wd, count] : opens) most = std::max(most, count);
    // A walk again at each level would cost exponential time further down.
    ASSERT_LE(most, 1) << "a folder was walked again";
    EXPECT_EQ(opens.size(), watched.size()) << "not every folder was reached";
    close(watcher);
    ASSERT_EQ(dop_delete_dir(root.c_str()), 0);
  }
}

// The tree holds a mount of another file system and a bind mount of its
// own: the removal enters neither, and what they hold stays. Runs in a
// private mount namespace of its own.
TEST(Dirs, RemovalStaysInItsMount) {
  struct Case {
    const char* what;
    bool bind;  // a bind mount of a folder on the tree's file system; else a tmpfs
  } const cases[] = {{"tmpfs", false}, {"bind mount of the same file system", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string root = MakeTempDir();
    const std::string tree = root + "/tree";
    const std::string source = root + "/source";
    ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(source.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((tree + "/a").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((tree + "/a/mounted").c_str(), 0700), 0);
    MakeFiles(source, 4);
    MakeFiles(tree + "/a", 4);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (unshare(CLONE_NEWNS) != 0) _exit(77);
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
      const std::string target = tree + "/a/mounted";
      if (c.bind) {
        if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(77);
      } else {
        if (mount("tmpfs", target.c_str(), "tmpfs", 0, "size=1m") != 0) _exit(77);
        for (int i = 0; i < 4; ++i) {
          const std::string name = target + "/f" + std::to_string(i);
          int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
          if (fd < 0) _exit(4);
          close(fd);
        }
      }
      const bool refused = dop_delete_dir(tree.c_str()) != 0;
      const bool mount_kept = CountFiles(target) == 4;
      const bool rest_gone = !fop_file_is_exist((tree + "/a/f0").c_str());
      _exit(!refused ? 1 : !mount_kept ? 2 : !rest_gone ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_NE(WEXITSTATUS(status), 1) << "the removal reported no failure";
    EXPECT_NE(WEXITSTATUS(status), 2) << "files in the mount were removed";
    EXPECT_NE(WEXITSTATUS(status), 3) << "the rest of the tree was not removed";
    EXPECT_EQ(CountFiles(source), 4u) << "files of the bind mount's source were removed";
    EXPECT_EQ(dop_delete_dir(root.c_str()), 0);
  }
}

// The folders under top that are not root's with mode 0700: their count
// and the first few as "path owner mode" lines; "" when there is none. The
// count of all folders goes to folders.
std::string FoldersNotRootsAlone(const std::string& top, size_t* folders) {
  static std::string* found;
  static size_t* count;
  static size_t* others;
  std::string text;
  size_t not_roots = 0;
  found = &text;
  count = folders;
  others = &not_roots;
  *count = 0;
  nftw(top.c_str(),
       [](const char* path, const struct stat* st, int type, struct FTW*) {
         if (type != FTW_D && type != FTW_DNR && type != FTW_DP) return 0;
         ++*count;
         if (st->st_uid != 0 || (st->st_mode & 07777) != 0700) {
           char line[64];
           snprintf(line, sizeof(line), " %u %o\n", static_cast<unsigned>(st->st_uid),
                    static_cast<unsigned>(st->st_mode & 07777));
           if (++*others <= 4) *found += path + std::string(line);
         }
         return 0;
       },
       16, FTW_PHYS);
  return not_roots == 0 ? "" : std::to_string(not_roots) + " folders, first:\n" + text;
}

// An app's two children, their working folder "r" in the tree root removes,
// make a folder there for each one the removal takes away, so "r" does not
// empty, while the removal runs at normal and at real-time priority. Once the
// removal returns, nothing is left (so nothing stays on the data partition
// for the app), and the children can make nothing more.
TEST(Dirs, FoldersAnAppKeepsFillingAreLeftToTheRemover) {
  constexpr uid_t kApp = 65534;
  constexpr int kChildren = 2;
  constexpr int kFolders = 200;  // in "r" when the removal starts
  struct Case {
    const char* what;
    int policy;
  } const cases[] = {{"normal priority", SCHED_OTHER}, {"real-time priority", SCHED_FIFO}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string root = MakeTempDir();
    const std::string tree = root + "/tree";
    const std::string refilled = tree + "/r";
    ASSERT_EQ(mkdir(tree.c_str(), 0730), 0);
    ASSERT_EQ(mkdir(refilled.c_str(), 0700), 0);
    for (int i = 0; i < kFolders; ++i) {
      ASSERT_EQ(mkdir((refilled + "/p" + std::to_string(i)).c_str(), 0700), 0);
    }
    ASSERT_EQ(Shell("chown -R " + std::to_string(kApp) + ":" + std::to_string(kApp) + " " + refilled), 0);
    int ready[2], stop[2], outcome[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(outcome, O_CLOEXEC), 0);
    android::base::unique_fd ready_in(ready[0]), ready_out(ready[1]), stop_in(stop[0]),
        stop_out(stop[1]), outcome_in(outcome[0]), outcome_out(outcome[1]);
    // The children end with the case, however it ends.
    std::vector<pid_t> children;
    struct Reaper {
      std::vector<pid_t>* children;
      ~Reaper() {
        for (pid_t child : *children) {
          kill(child, SIGKILL);
          waitpid(child, nullptr, 0);
        }
      }
    } reaper{&children};
    for (int i = 0; i < kChildren; ++i) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // Only the test holds the stop pipe's writing end: its close stops them.
        close(stop[1]);
        if (chdir(refilled.c_str()) != 0 || setresgid(kApp, kApp, kApp) != 0 ||
            setresuid(kApp, kApp, kApp) != 0) {
          _exit(3);
        }
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // after the change of user, which clears it
        const std::string me = std::to_string(getpid());
        // A new folder for every one the removal takes away.
        const int watch = inotify_init1(IN_CLOEXEC);
        if (watch < 0 || inotify_add_watch(watch, ".", IN_DELETE) < 0) _exit(5);
        if (write(ready[1], "r", 1) != 1) _exit(6);
        alignas(struct inotify_event) char events[16 * 1024];
        for (int n = 0;;) {
          struct pollfd wait[2] = {{watch, POLLIN, 0}, {stop[0], POLLIN, 0}};
          if (poll(wait, 2, -1) < 0 || wait[1].revents != 0) break;
          const ssize_t got = read(watch, events, sizeof(events));
          for (char* at = events; got > 0 && at < events + got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(at);
            if (event->mask & (IN_DELETE | IN_Q_OVERFLOW)) {
              mkdir(("d" + me + "." + std::to_string(n++)).c_str(), 0777);
            }
            at += sizeof(struct inotify_event) + event->len;
          }
        }
        const int made = mkdir(("last" + me).c_str(), 0777) == 0 ? 0 : errno;
        _exit(write(outcome[1], &made, sizeof(made)) == sizeof(made) ? 0 : 4);
      }
      children.push_back(child);
    }
    ready_out.reset();
    stop_in.reset();
    outcome_out.reset();
    for (int i = 0; i < kChildren; ++i) {
      char byte = 0;
      ASSERT_EQ(read(ready_in.get(), &byte, 1), 1) << "the children make folders";
    }
    const pid_t remover = fork();
    ASSERT_GE(remover, 0);
    if (remover == 0) {
      struct sched_param param = {};
      param.sched_priority = c.policy == SCHED_FIFO ? 1 : 0;
      if (sched_setscheduler(0, c.policy, &param) != 0) _exit(2);
      _exit(dop_delete_dir(tree.c_str()) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(remover, &status, 0), remover);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2) << "the remover's priority was refused";
    // Nothing is left: once the remover holds a folder, the children can
    // add nothing to it, so the passes empty it.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the removal left part of the tree";
    size_t folders = 0;
    EXPECT_EQ(FoldersNotRootsAlone(tree, &folders), "")
        << "folders left to the app (the removal returned " << WEXITSTATUS(status) << ", "
        << folders << " folders left)";
    stop_out.reset();
    for (int i = 0; i < kChildren; ++i) {
      int made = -1;
      ASSERT_EQ(read(outcome_in.get(), &made, sizeof(made)), static_cast<ssize_t>(sizeof(made)));
      EXPECT_TRUE(made == EACCES || made == ENOENT)
          << "a child made a folder after the removal returned: " << strerror(made);
    }
    EXPECT_EQ(dop_delete_dir(root.c_str()), 0);
  }
}

// One call's work is bounded: a tree of more names than a call handles
// (folders of files, as a crash dumper may leave) is not removed in one
// call, which says so with EAGAIN and leaves what it entered to the
// remover alone; later calls go on from what is left until it is gone.
TEST(Dirs, RemovalWorksInBoundedTurns) {
  constexpr int kFolders = 4, kFiles = 5000;
  const std::string root = MakeTempDir();
  const std::string tree = root + "/tree";
  ASSERT_EQ(mkdir(tree.c_str(), 0777), 0);
  for (int folder = 0; folder < kFolders; ++folder) {
    const std::string below = tree + "/f" + std::to_string(folder);
    ASSERT_EQ(mkdir(below.c_str(), 0777), 0);
    for (int file = 0; file < kFiles; ++file) {
      const int fd = open((below + "/" + std::to_string(file)).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      ASSERT_GE(fd, 0);
      close(fd);
    }
  }
  errno = 0;
  EXPECT_EQ(dop_delete_dir(tree.c_str()), -1) << "one call removed the whole tree";
  EXPECT_EQ(errno, EAGAIN);
  struct stat st = {};
  ASSERT_EQ(stat(tree.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "what the call entered stays open to others";
  int calls = 1;
  while (dop_delete_dir(tree.c_str()) != 0) {
    ASSERT_EQ(errno, EAGAIN) << "a later call failed for another reason";
    ASSERT_LT(++calls, kFolders * kFiles) << "the calls make no headway";
  }
  EXPECT_FALSE(dir_is_exist(tree.c_str()));
  EXPECT_EQ(dop_delete_dir(root.c_str()), 0);
}

TEST(SafeIo, ReadsWholeRecordsAcrossPiecesAndTimesOut) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::thread writer([fd = sv[1]] {
    for (const char* piece : {"abc", "defg", "hij"}) {
      ASSERT_EQ(fop_safe_write(fd, piece, strlen(piece)), static_cast<int>(strlen(piece)));
    }
  });
  char buf[11] = {};
  EXPECT_EQ(fop_safe_read_timeout(sv[0], buf, 10, 5), 10);
  EXPECT_STREQ(buf, "abcdefghij");
  writer.join();
  // Nothing more comes: a 1-second limit ends the read with an error.
  EXPECT_LT(fop_safe_read_timeout(sv[0], buf, 1, 1), 0);
  close(sv[1]);
  EXPECT_EQ(fop_safe_read_timeout(sv[0], buf, 4, 1), 0);  // peer closed
  close(sv[0]);
}

TEST(Text, ReplaceCharBoundedBySize) {
  char out[8];
  oxu_replace_char(out, "a/b/c", '/', '_', sizeof(out));
  EXPECT_STREQ(out, "a_b_c");
  oxu_replace_char(out, "0123456789", '1', 'x', sizeof(out));
  EXPECT_STREQ(out, "0x23456");
}

TEST(Processes, NamesAndPeerChecksOfThisProcess) {
  char name[64];
  ASSERT_GT(oxu_get_process_name_by_pid(getpid(), name, sizeof(name)), 0);
  EXPECT_LE(strlen(name), 15u);
  char small[2];
  EXPECT_LT(oxu_get_process_name_by_pid(getpid(), small, sizeof(small)), 0);
  EXPECT_LT(oxu_get_process_name_by_pid(0, name, sizeof(name)), 0);
  char cmdline[4096];
  ASSERT_EQ(read_cmdline(getpid(), cmdline, sizeof(cmdline)), 0);
  EXPECT_NE(std::string(cmdline).find("liboxd_test"), std::string::npos);

  int found = 0;
  EXPECT_EQ(get_pid_by_name(&found, name), 0);
  EXPECT_GT(found, 0);

  char exe[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
  std::string dir = std::string(exe).substr(0, std::string(exe).rfind('/'));
  EXPECT_EQ(check_socket(getpid(), dir.c_str(), nullptr), 1);
  EXPECT_EQ(check_socket(getpid(), (dir + "x").c_str(), nullptr), 0);  // not a folder prefix
  EXPECT_EQ(check_socket(getpid(), "/vendor", nullptr), 0);
  EXPECT_EQ(check_socket(getpid(), nullptr, nullptr), 0);
  EXPECT_EQ(check_socket(getpid(), nullptr, "u:r:su:s0"), 0);
}

TEST(DumpWriters, RegistersStackAndMapsAsText) {
  std::string root = MakeTempDir();
  std::string path = root + "/out";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  uint64_t regs[34];
  for (int i = 0; i < 34; ++i) regs[i] = 0x1000 + i;
  dump_registers64(regs, fd);
  memset(&usersmaps_info, 0, sizeof(usersmaps_info));
  const char maps[] = "7f00-7f01 r-xp 0 00:00 0 /system/lib64/libc.so";
  memcpy(usersmaps_info.maps, maps, sizeof(maps));
  usersmaps_info.length = 99999;  // larger than the buffer: bounded
  EXPECT_EQ(dumpUserMapsInfo2File(fd), 0);
  close(fd);
  std::string text = ReadFile(path);
  EXPECT_NE(text.find("x0  0000000000001000"), std::string::npos);
  EXPECT_NE(text.find("pc  0000000000001020"), std::string::npos);
  EXPECT_NE(text.find(std::string(maps) + "\n"), std::string::npos);
  dop_delete_dir(root.c_str());
}

// Each case runs in a child with a fresh property store, as the build
// properties are read-only once set.
TEST(BuildType, FromProperties) {
  struct Case {
    const char* type;      // ro.build.type, null = unset
    const char* customer;  // ro.vendor.oxu.customer, null = unset
    int eng, userdebug, user, customer_built, mode;
  };
  const Case cases[] = {
      {"eng", nullptr, 1, 0, 0, 0, 1},
      {"userdebug", "1", 0, 1, 0, 1, 2},
      {"user", "1", 0, 0, 1, 1, 3},
      {nullptr, nullptr, 0, 0, 1, 0, 3},
      {"user", "yes", 0, 0, 1, 0, 3},
  };
  for (const Case& c : cases) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string root = MakeTempDir();
      setenv("QV_PROPERTY_ROOT", root.c_str(), 1);
      if (c.type) property_set("ro.build.type", c.type);
      if (c.customer) property_set("ro.vendor.oxu.customer", c.customer);
      bool ok = oxu_load_is_eng_built() == c.eng && oxu_load_is_userdebug_built() == c.userdebug &&
                oxu_load_is_user_built() == c.user &&
                oxu_load_is_customer_built() == c.customer_built && oxu_get_mode() == c.mode;
      dop_delete_dir(root.c_str());
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (c.type ? c.type : "<unset>") << " / " << (c.customer ? c.customer : "<unset>");
  }
}

TEST(LogGate, StartsFromPropertiesThenFollowsTheSetters) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string root = MakeTempDir();
    setenv("QV_PROPERTY_ROOT", root.c_str(), 1);
    property_set("persist.vendor.oxu.log.status", "0");
    bool ok = get_oxu_log_status() == 0 && oxu_log_route() == 1;
    set_oxu_log_status(1);
    set_oxu_log_route(0);
    ok = ok && get_oxu_log_status() == 1 && oxu_log_route() == 0;
    dop_delete_dir(root.c_str());
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ArchiveSecret, IsASettingWithTheTestValue) {
  EXPECT_GT(strlen(ox_db_xx_secret), 0u);
}

}  // namespace
