#include "data_room.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <android-base/unique_fd.h>

#include "archive_scramble.h"
#include "oxd_log.h"

namespace {

constexpr char kCoreEntry[] = "PROCESS_COREDUMP";

bool IsKeptCoreName(const std::string& name) {
  return name == "COREDUMP" || name == "MINIDUMP" || name == "NCOREDUMP";
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

using Dir = std::unique_ptr<DIR, int (*)(DIR*)>;
using Folder = std::shared_ptr<android::base::unique_fd>;

// A kept core, found in a slot folder held by its descriptor.
struct KeptCore {
  Folder folder;
  std::string name;
  std::string path;  // for the log line
  dev_t device;
  ino_t inode;
  uint64_t freed;  // what removing it gives back
  struct timespec mtime;
};

// The kept cores of the slot folder name in root.
void CollectSlot(int root, const std::string& root_path, const char* name,
                 std::vector<KeptCore>* cores) {
  Folder folder = std::make_shared<android::base::unique_fd>(
      openat(root, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (*folder < 0) return;
  const int listing = fcntl(folder->get(), F_DUPFD_CLOEXEC, 0);
  Dir dir(listing >= 0 ? fdopendir(listing) : nullptr, closedir);
  if (!dir) {
    if (listing >= 0) close(listing);
    return;
  }
  while (struct dirent* entry = readdir(dir.get())) {
    const std::string file = entry->d_name;
    const std::string path = root_path + "/" + name + "/" + file;
    struct stat st = {};
    if (fstatat(folder->get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      continue;
    }
    if (IsKeptCoreName(file) ||
        (EndsWith(file, ".dbg") && oxd_archive_first_entry_is(path, kCoreEntry))) {
      // A file of more than one name gives nothing back when one goes.
      const uint64_t freed = st.st_nlink == 1 ? static_cast<uint64_t>(st.st_blocks) * 512 : 0;
      cores->push_back({folder, file, path, st.st_dev, st.st_ino, freed, st.st_mtim});
    }
  }
}

bool Older(const KeptCore& a, const KeptCore& b) {
  if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec < b.mtime.tv_sec;
  return a.mtime.tv_nsec < b.mtime.tv_nsec;
}

// Removes core by its name in the folder it was found in, if that name is
// still the file that was found.
bool Remove(const KeptCore& core) {
  struct stat st = {};
  return fstatat(core.folder->get(), core.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         st.st_dev == core.device && st.st_ino == core.inode &&
         unlinkat(core.folder->get(), core.name.c_str(), 0) == 0;
}

}  // namespace

std::optional<DataSpace> oxd_space_of(const std::string& path) {
  struct statfs fs = {};
  if (statfs(path.c_str(), &fs) != 0) return std::nullopt;
  const uint64_t block = static_cast<uint64_t>(fs.f_bsize);
  // What the daemon's files may still take. It runs as root, so the
  // blocks the file system keeps back for root are its own: an app that
  // fills the share it may use does not take the daemon's room.
  return DataSpace{static_cast<uint64_t>(fs.f_bfree) * block,
                   static_cast<uint64_t>(fs.f_bavail) * block,
                   static_cast<uint64_t>(fs.f_blocks) * block};
}

bool oxd_room_for(const std::string& path, uint64_t size) {
  std::optional<DataSpace> space = oxd_space_of(path);
  if (!space) return true;
  // Compressed, a copy may grow a little (stored blocks, the cipher header).
  const uint64_t copies = size + size + size / 64 + 4096;
  return copies >= size && space->free >= kDataFloorBytes &&
         space->free - kDataFloorBytes >= copies;
}

bool oxd_room_left(const std::string& path, uint64_t more, DataWriter writer) {
  std::optional<DataSpace> space = oxd_space_of(path);
  if (!space) return true;
  if (writer == DataWriter::kApp && space->app_free < more) return false;
  return space->free >= kDataFloorBytes && space->free - kDataFloorBytes >= more;
}

bool oxd_make_room(const std::string& root) {
  std::optional<DataSpace> space = oxd_space_of(kDataPartition);
  if (!space || space->free >= kDataFloorBytes) return true;
  std::vector<KeptCore> cores;
  android::base::unique_fd root_fd(
      open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root_fd < 0) return false;
  {
    const int listing = fcntl(root_fd.get(), F_DUPFD_CLOEXEC, 0);
    Dir dir(listing >= 0 ? fdopendir(listing) : nullptr, closedir);
    if (!dir) {
      if (listing >= 0) close(listing);
      return false;
    }
    while (struct dirent* entry = readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || name == "temp") continue;
      CollectSlot(root_fd.get(), root, entry->d_name, &cores);
    }
  }
  // Cores that cannot bring the floor back all together are all kept: a
  // partition filled by someone else is not the kept cores' to pay for.
  uint64_t freed = 0;
  for (const KeptCore& core : cores) freed += core.freed;
  if (space->free + freed < kDataFloorBytes) {
    OXD_LOGW("%s: the kept cores (%llu bytes) cannot bring back the floor, none removed",
             "oxd_make_room", static_cast<unsigned long long>(freed));
    return false;
  }
  std::sort(cores.begin(), cores.end(), Older);
  for (const KeptCore& core : cores) {
    space = oxd_space_of(kDataPartition);
    if (!space || space->free >= kDataFloorBytes) return true;
    if (Remove(core)) {
      OXD_LOGW("%s: removed kept core %s to make room for a package", "oxd_make_room",
               core.path.c_str());
    }
  }
  space = oxd_space_of(kDataPartition);
  return !space || space->free >= kDataFloorBytes;
}
