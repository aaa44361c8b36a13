/*
 * Walks a process's maps text line by line and hands each parsed memory area to a callback. The
 * text is read whole before the first callback, and the walk ends at the first line that ParseVma
 * rejects.
 */
#include "meminfo/procmeminfo.h"

#include <android-base/file.h>

#include <cstdio>
#include <utility>

namespace android::meminfo {

ProcMemInfo::ProcMemInfo(pid_t pid, std::string procfs) : pid_(pid), procfs_(std::move(procfs)) {}

bool ParseVma(std::string_view line, Vma* vma) {
  const std::string text(line);
  char perms[5] = {};
  unsigned long long start = 0, end = 0, offset = 0, inode = 0;
  unsigned int dev_major = 0, dev_minor = 0;
  // perms has room for the 4 characters and a NUL. All 7 fields must convert, and a failed parse
  // leaves *vma unwritten.
  if (sscanf(text.c_str(), "%llx-%llx %4s %llx %x:%x %llu", &start, &end, perms, &offset,
             &dev_major, &dev_minor, &inode) != 7 ||
      end < start) {
    return false;
  }
  *vma = {start, end, inode, perms[3] == 's'};
  return true;
}

bool ProcMemInfo::ForEachVmaFromMaps(const std::function<void(const Vma&)>& fn) const {
  std::string maps;
  if (!base::ReadFileToString(procfs_ + "/" + std::to_string(pid_) + "/maps", &maps)) {
    return false;
  }
  size_t pos = 0;
  while (pos < maps.size()) {
    size_t end = maps.find('\n', pos);
    // A last line without a newline is still parsed.
    if (end == std::string::npos) end = maps.size();
    const std::string_view line(maps.data() + pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    Vma vma;
    if (!ParseVma(line, &vma)) return false;
    fn(vma);
  }
  return true;
}

}  // namespace android::meminfo
