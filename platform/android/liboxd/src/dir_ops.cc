// Folder helpers. A tree is removed through descriptors of its folders alone, one level
// at a time from an explicit stack of held folders, never by recursion.
// Each folder is opened once and listed once per pass; a folder in which
// something could not be removed is not listed again, so a removal costs
// time linear in the tree, whatever it holds and however deep it is.
// Each folder is made the remover's alone as it is entered, before it is
// listed: whoever made it can add nothing more to it, through a descriptor
// or a working folder it holds, and what stays is the remover's.
// One call's work is bounded (kTurnNames): a tree someone keeps digging
// deeper ends the call all the same, so a caller with other trees to
// remove takes them in turns and no tree holds up the others.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "liboxd.h"
#include "liboxd_priv.h"

namespace {

// Folders held open at once. A subtree below that is moved up to the top
// of the removal and taken from there, so no depth is out of reach.
constexpr size_t kMaxHeld = 64;
// A folder still not empty after this many passes that each removed
// everything they found is being filled by someone else while it is
// removed: it is left.
constexpr int kMaxPasses = 8;
// Names one call handles at most (each removed or entered). A call that
// reaches it stops where it is: what it entered is the remover's alone,
// and a later call goes on from what is left.
constexpr size_t kTurnNames = 4096;

// Where the removal started: the file system and the mount of it. A bind
// mount of the same file system has the same device but another mount.
struct Place {
  dev_t device = 0;
  uint64_t mount = 0;
  bool has_mount = false;
};

bool PlaceOf(int fd, Place* place) {
  struct stat st = {};
  if (fstat(fd, &st) != 0) return false;
  place->device = st.st_dev;
  struct statx sx = {};
  place->has_mount = statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) == 0 &&
                     (sx.stx_mask & STATX_MNT_ID) != 0;
  place->mount = place->has_mount ? sx.stx_mnt_id : 0;
  return true;
}

int MakeOne(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) == 0) {
    chmod(path.c_str(), mode);  // not narrowed by the umask
    return 0;
  }
  return errno == EEXIST && dir_is_exist(path.c_str()) ? 0 : -1;
}

// Opens name in parent as a folder: never through a link, and only in the
// mount the removal started in.
int OpenFolderAt(int parent, const char* name, const Place& start) {
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  Place here;
  if (!PlaceOf(fd, &here) || here.device != start.device ||
      (start.has_mount && (!here.has_mount || here.mount != start.mount))) {
    close(fd);
    errno = EXDEV;
    return -1;
  }
  return fd;
}

// The names in the folder held by fd, read once.
bool ListNames(int fd, std::vector<std::string>* names) {
  names->clear();
  int listing = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
  if (dir == nullptr) {
    if (listing >= 0) close(listing);
    return false;
  }
  rewinddir(dir);
  while (struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  closedir(dir);
  return true;
}

// A folder being emptied: held by its descriptor, with the names of its
// current pass.
struct Level {
  int fd;
  std::string name;  // in the level above
  std::vector<std::string> names;
  size_t next = 0;
  int passes = 1;
  bool failed = false;  // something in it stays: it is not listed again
};

// Removes a name that is no folder (a link included, as the name alone).
// 1: gone, 0: a folder, -1: cannot be removed.
int UnlinkPlain(int parent, const char* name) {
  if (unlinkat(parent, name, 0) == 0 || errno == ENOENT) return 1;
  return errno == EISDIR || errno == EPERM ? 0 : -1;
}

class TreeRemoval {
 public:
  TreeRemoval(int parent, const Place& start) : parent_(parent), start_(start) {}
  ~TreeRemoval() {
    for (Level& level : levels_) close(level.fd);
  }

  // Whether the last Remove stopped at the end of its turn.
  bool out_of_turn() const { return out_of_turn_; }

  // Removes name in the parent folder with everything under it.
  bool Remove(const std::string& name) {
    const int plain = UnlinkPlain(parent_, name.c_str());
    if (plain != 0) return plain > 0;
    const int entered = Enter(parent_, name);
    if (entered <= 0) return entered == 0;
    while (true) {
      Level& top = levels_.back();
      if (top.next < top.names.size()) {
        if (++handled_ > kTurnNames) {
          out_of_turn_ = true;
          return false;
        }
        Step(top.names[top.next++]);
        continue;
      }
      if (!top.failed && !top.names.empty() && top.passes < kMaxPasses) {
        // Emptied: anything listed now came in meanwhile.
        top.failed = !ListNames(top.fd, &top.names);
        top.next = 0;
        ++top.passes;
        continue;
      }
      const bool removed = Leave();
      if (levels_.empty()) return removed;
      if (!removed) levels_.back().failed = true;
    }
  }

 private:
  // Opens the folder name in parent as the next level: 1 when it is, 0
  // when the name is gone (or stood for something else, now removed), -1
  // when it cannot be emptied here (another mount, not a folder we may
  // open).
  int Enter(int parent, const std::string& name) {
    int fd = OpenFolderAt(parent, name.c_str(), start_);
    if (fd < 0) {
      const int error = errno;
      if (error == ENOENT) return 0;
      // Replaced by something that is not a folder since the first try.
      if ((error == ENOTDIR || error == ELOOP) && UnlinkPlain(parent, name.c_str()) > 0) return 0;
      return -1;
    }
    TakeOver(fd);
    levels_.push_back(Level{fd, name, {}, 0, 1, false});
    levels_.back().failed = !ListNames(fd, &levels_.back().names);
    return 1;
  }

  // One name of the top level (a copy: the levels may move meanwhile).
  void Step(const std::string name) {
    const int top_fd = levels_.back().fd;
    const int plain = UnlinkPlain(top_fd, name.c_str());
    if (plain > 0) return;
    if (plain < 0) {
      levels_.back().failed = true;
      return;
    }
    if (levels_.size() >= kMaxHeld) {
      MoveUp(top_fd, name);
      return;
    }
    if (Enter(top_fd, name) < 0) levels_.back().failed = true;
  }

  // A folder too deep to hold goes up to the top level, under a name of
  // its own there, and is taken when the top level reaches it.
  void MoveUp(int from, const std::string& name) {
    Level& top = levels_.front();
    for (int attempt = 0; attempt < 4; ++attempt) {
      const std::string moved = ".deep." + std::to_string(moved_++);
      if (renameat2(from, name.c_str(), top.fd, moved.c_str(), RENAME_NOREPLACE) == 0) {
        top.names.push_back(moved);
        return;
      }
      if (errno == ENOENT) return;
      if (errno != EEXIST) break;
    }
    levels_.back().failed = true;
  }

  // Makes the folder held by fd the remover's, mode 0700: its maker can
  // make no name in it any more, nor reach anything below it by name.
  static void TakeOver(int fd) {
    if (fchown(fd, geteuid(), static_cast<gid_t>(-1)) == 0) fchmod(fd, 0700);
  }

  // Closes the top level and removes its name when it was emptied. A
  // folder that stays (for whatever reason) was taken over when entered.
  bool Leave() {
    Level level = std::move(levels_.back());
    levels_.pop_back();
    close(level.fd);
    if (level.failed) return false;
    const int parent = levels_.empty() ? parent_ : levels_.back().fd;
    if (unlinkat(parent, level.name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
    // The name now stands for something else (a link swapped in): that is
    // removed as it is, never followed.
    return errno == ENOTDIR && unlinkat(parent, level.name.c_str(), 0) == 0;
  }

  const int parent_;
  const Place start_;
  std::vector<Level> levels_;
  uint64_t moved_ = 0;
  size_t handled_ = 0;
  bool out_of_turn_ = false;
};

}  // namespace

extern "C" int dop_create_dirs(const char* path, mode_t mode, int recursive) {
  if (path == nullptr || *path == '\0') return -1;
  std::string full(path);
  if (recursive) {
    for (size_t slash = full.find('/', 1); slash != std::string::npos;
         slash = full.find('/', slash + 1)) {
      if (MakeOne(full.substr(0, slash), mode) != 0) return -1;
    }
  }
  return MakeOne(full, mode);
}

// On this machine there are no SELinux labels to restore.
extern "C" int dop_create_dirs_relabel(const char* path, mode_t mode, int recursive) {
  return dop_create_dirs(path, mode, recursive);
}

// From the folder holding the tree down, each name is opened or removed
// relative to the folder it was found in, never through a link, never in
// another mount (another file system, or a bind mount of this one). A
// folder another user swaps for a link while the removal runs costs that
// user its own files only. What cannot be removed is left where it is,
// to the remover alone (its folders owned by it, open to nobody else), and
// the removal says so once, by failing.
extern "C" int dop_delete_dir(const char* path) {
  if (path == nullptr || *path == '\0') return -1;
  std::string full(path);
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  const size_t slash = full.rfind('/');
  const std::string parent_path =
      slash == std::string::npos ? "." : slash == 0 ? "/" : full.substr(0, slash);
  const std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
  if (name.empty() || name == "/" || name == "." || name == "..") return -1;
  int parent = open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return -1;
  bool removed = false;
  bool out_of_turn = false;
  int target = openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_PATH);
  Place start;
  if (target >= 0 && PlaceOf(target, &start)) {
    TreeRemoval removal(parent, start);
    removed = removal.Remove(name);
    out_of_turn = removal.out_of_turn();
  }
  if (target >= 0) close(target);
  close(parent);
  if (removed) return 0;
  if (out_of_turn) {
    errno = EAGAIN;
  } else if (errno == EAGAIN) {
    errno = EPERM;  // EAGAIN says only that the bound was reached
  }
  return -1;
}
