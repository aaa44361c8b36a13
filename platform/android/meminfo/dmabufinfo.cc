/*
 * Finds which dma-bufs a process holds, from its open descriptors and from its mappings under
 * procfs, and collects them in a list the caller owns. Both readers look a buffer up by inode and
 * add an entry only when it is new, so calls for several processes, or both readers in turn, can
 * share one list. The reader that first lists a buffer determines its size; later sightings only
 * add references.
 */
#include "dmabufinfo/dmabufinfo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <sstream>

#include <android-base/file.h>
#include <android-base/parseint.h>
#include <android-base/strings.h>

namespace android {
namespace dmabufinfo {
namespace {

// The pointer leads into the vector, so it is only good until the next emplace_back.
DmaBuffer* FindBuffer(std::vector<DmaBuffer>* dmabufs, ino_t inode) {
  auto it = std::find_if(dmabufs->begin(), dmabufs->end(),
                         [inode](const DmaBuffer& b) { return b.inode() == inode; });
  return it == dmabufs->end() ? nullptr : &*it;
}

// The "size:" line of a descriptor's fdinfo, in bytes.
bool ReadFdInfoSize(const std::string& path, uint64_t* size) {
  std::string text;
  if (!base::ReadFileToString(path, &text)) return false;
  for (const std::string& line : base::Split(text, "\n")) {
    if (base::StartsWith(line, "size:")) {
      return base::ParseUint(base::Trim(line.substr(5)), size);
    }
  }
  return false;
}

}  // namespace

bool ReadDmaBufFdRefs(pid_t pid, std::vector<DmaBuffer>* dmabufs,
                      const std::string& procfs_path) {
  const std::string fd_dir = procfs_path + "/" + std::to_string(pid) + "/fd";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(fd_dir.c_str()), closedir);
  if (!dir) return false;
  while (dirent* entry = readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    const std::string fd_path = fd_dir + "/" + entry->d_name;
    // A longer target is cut, which does no harm as only its prefix is compared; one byte is kept
    // for the NUL, which readlink does not write.
    char target[256];
    const ssize_t n = readlink(fd_path.c_str(), target, sizeof(target) - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    const std::string_view link(target, static_cast<size_t>(n));
    if (!base::StartsWith(link, "/dmabuf:") && !base::StartsWith(link, "anon_inode:dmabuf")) {
      continue;
    }
    // stat follows the link, so st_ino is the buffer's own inode, the key shared with the maps
    // reader.
    struct stat st {};
    if (stat(fd_path.c_str(), &st) != 0) continue;
    DmaBuffer* buffer = FindBuffer(dmabufs, st.st_ino);
    if (buffer == nullptr) {
      uint64_t size = 0;
      const std::string info = procfs_path + "/" + std::to_string(pid) + "/fdinfo/" +
                               entry->d_name;
      // A new buffer without a readable size is not listed, and this descriptor goes uncounted.
      if (!ReadFdInfoSize(info, &size)) continue;
      dmabufs->emplace_back(st.st_ino, size);
      buffer = &dmabufs->back();
    }
    buffer->AddFdRef(pid);
  }
  return true;
}

bool ReadDmaBufMapRefs(pid_t pid, std::vector<DmaBuffer>* dmabufs,
                       const std::string& procfs_path, const std::string& dmabuf_sysfs_path) {
  std::string maps;
  if (!base::ReadFileToString(procfs_path + "/" + std::to_string(pid) + "/maps", &maps)) {
    return false;
  }
  std::istringstream lines(maps);
  std::string line;
  while (std::getline(lines, line)) {
    // start-end perms offset dev inode path
    uint64_t start = 0, end = 0, inode = 0;
    int path_at = 0;
    // The fields skipped with %*s and the %n position are not counted by sscanf, so 3 means start,
    // end and inode were read.
    if (sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64 " %*s %*s %*s %" SCNu64 " %n", &start, &end,
               &inode, &path_at) != 3 || path_at <= 0) {
      continue;
    }
    if (!base::StartsWith(std::string_view(line).substr(static_cast<size_t>(path_at)),
                          "/dmabuf")) {
      continue;
    }
    DmaBuffer* buffer = FindBuffer(dmabufs, static_cast<ino_t>(inode));
    if (buffer == nullptr) {
      // The mapping's length serves when sysfs has no size: 7f0000002000 to 7f0000005000 gives
      // 0x3000.
      uint64_t size = end - start;
      std::string text;
      if (base::ReadFileToString(dmabuf_sysfs_path + "/" + std::to_string(inode) + "/size",
                                 &text)) {
        base::ParseUint(base::Trim(text), &size);
      }
      dmabufs->emplace_back(static_cast<ino_t>(inode), size);
      buffer = &dmabufs->back();
    }
    // Counts mappings, not processes: two areas of one buffer in one process add 2.
    buffer->AddMapRef(pid);
  }
  return true;
}

}  // namespace dmabufinfo
}  // namespace android
