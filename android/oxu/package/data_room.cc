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

struct KeptCore {
  std::string path;
  struct timespec mtime;
};

using Dir = std::unique_ptr<DIR, int (*)(DIR*)>;

// The kept cores of one slot folder.
void CollectSlot(const std::string& folder, std::vector<KeptCore>* cores) {
  Dir dir(opendir(folder.c_str()), closedir);
  if (!dir) return;
  while (struct dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    const std::string path = folder + "/" + name;
    struct stat st = {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (IsKeptCoreName(name) ||
        (EndsWith(name, ".dbg") && oxd_archive_first_entry_is(path, kCoreEntry))) {
      cores->push_back({path, st.st_mtim});
    }
  }
}

bool Older(const KeptCore& a, const KeptCore& b) {
  if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec < b.mtime.tv_sec;
  return a.mtime.tv_nsec < b.mtime.tv_nsec;
}

}  // namespace

std::optional<DataSpace> oxd_space_of(const std::string& path) {
  struct statfs fs = {};
  if (statfs(path.c_str(), &fs) != 0) return std::nullopt;
  const uint64_t block = static_cast<uint64_t>(fs.f_bsize);
  return DataSpace{static_cast<uint64_t>(fs.f_bfree) * block,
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

bool oxd_room_left(const std::string& path, uint64_t more) {
  std::optional<DataSpace> space = oxd_space_of(path);
  return !space || (space->free >= kDataFloorBytes && space->free - kDataFloorBytes >= more);
}

bool oxd_make_room(const std::string& root) {
  std::optional<DataSpace> space = oxd_space_of(kDataPartition);
  if (!space || space->free >= kDataFloorBytes) return true;
  std::vector<KeptCore> cores;
  {
    Dir dir(opendir(root.c_str()), closedir);
    if (!dir) return false;
    while (struct dirent* entry = readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || name == "temp") continue;
      const std::string folder = root + "/" + name;
      struct stat st = {};
      if (lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) CollectSlot(folder, &cores);
    }
  }
  std::sort(cores.begin(), cores.end(), Older);
  for (const KeptCore& core : cores) {
    space = oxd_space_of(kDataPartition);
    if (!space || space->free >= kDataFloorBytes) return true;
    if (unlink(core.path.c_str()) == 0) {
      OXD_LOGW("%s: removed kept core %s to make room for a package", "oxd_make_room",
               core.path.c_str());
    }
  }
  space = oxd_space_of(kDataPartition);
  return !space || space->free >= kDataFloorBytes;
}
