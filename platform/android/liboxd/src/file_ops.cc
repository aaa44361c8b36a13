// File helpers of the daemon. Paths are opened without following a final
// symbolic link where a path could be planted by another process.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <android-base/unique_fd.h>

#include "liboxd.h"
#include "liboxd_priv.h"

using android::base::unique_fd;

namespace {

// Reads, writes, copies and truncates files for C callers, and moves whole buffers over
// descriptors that are already open. Calls that open a file for writing first pass its path
// through liboxd::WritablePath, which may redirect it, or refuse it with an empty string. Text
// writes, copies and fop_safe_write all end in WriteAll, which repeats write until len bytes are
// gone and takes a zero return as failure, so it cannot spin without progress.
bool WriteAll(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = TEMP_FAILURE_RETRY(write(fd, p, len));
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// extra_flags picks between replacing (O_TRUNC) and adding (O_APPEND). The terminating NUL is not
// written, and a failure midway can leave part of the text in the file.
int WriteText(const char* path, const char* text, int extra_flags) {
  if (path == nullptr || text == nullptr) return -1;
  std::string target = liboxd::WritablePath(path);
  if (target.empty()) return -1;
  unique_fd fd(TEMP_FAILURE_RETRY(
      open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | extra_flags, 0644)));
  if (fd < 0) return -1;
  return WriteAll(fd.get(), text, strlen(text)) ? 0 : -1;
}

int CopyInto(const char* source, const char* target, int extra_flags) {
  if (source == nullptr || target == nullptr) return -1;
  // The source is opened before the target, so a missing source fails without creating or
  // truncating the target.
  unique_fd in(TEMP_FAILURE_RETRY(open(source, O_RDONLY | O_CLOEXEC | O_NOFOLLOW)));
  if (in < 0) return -1;
  std::string out_path = liboxd::WritablePath(target);
  if (out_path.empty()) return -1;
  unique_fd out(TEMP_FAILURE_RETRY(
      open(out_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | extra_flags, 0644)));
  if (out < 0) return -1;
  char buf[16384];
  for (;;) {
    ssize_t n = TEMP_FAILURE_RETRY(read(in.get(), buf, sizeof(buf)));
    if (n < 0) return -1;
    if (n == 0) return 0;
    if (!WriteAll(out.get(), buf, static_cast<size_t>(n))) return -1;
  }
}

}  // namespace

extern "C" int fop_file_is_exist(const char* path) {
  struct stat st;
  // lstat does not follow a final link, so a dangling link still counts as existing.
  return path != nullptr && lstat(path, &st) == 0;
}

extern "C" int dir_is_exist(const char* path) {
  struct stat st;
  // stat follows links, so a link to a folder counts as a folder.
  return path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

extern "C" int fop_file_read_string(const char* path, char* buf, int size) {
  if (path == nullptr || buf == nullptr || size <= 0) return -1;
  unique_fd fd(TEMP_FAILURE_RETRY(open(path, O_RDONLY | O_CLOEXEC)));
  if (fd < 0) return -1;
  ssize_t total = 0;
  // One byte stays free for the terminator: a file holding "abc" read with size 3 gives "ab" and
  // returns 2.
  while (total < size - 1) {
    ssize_t n = TEMP_FAILURE_RETRY(read(fd.get(), buf + total, size - 1 - total));
    if (n < 0) return -1;
    if (n == 0) break;
    total += n;
  }
  buf[total] = '\0';
  return static_cast<int>(total);
}

extern "C" int fop_file_write_string(const char* path, const char* text) {
  return WriteText(path, text, O_TRUNC);
}

extern "C" int fop_file_write_string_append(const char* path, const char* text) {
  return WriteText(path, text, O_APPEND);
}

// Writes to the first path, and to the second when the first cannot be
// written.
extern "C" int fop_file_write_two_string(const char* path1, const char* path2, const char* text) {
  if (fop_file_write_string(path1, text) == 0) return 0;
  return fop_file_write_string(path2, text);
}

extern "C" int fop_ftruncate_size_to_0(const char* path) {
  if (path == nullptr) return -1;
  std::string target = liboxd::WritablePath(path);
  if (target.empty()) return -1;
  // Without O_CREAT a missing file is an error and is not created.
  unique_fd fd(TEMP_FAILURE_RETRY(open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW)));
  if (fd < 0) return -1;
  return ftruncate(fd.get(), 0) == 0 ? 0 : -1;
}

extern "C" int fop_copy_file(const char* source, const char* target) {
  return CopyInto(source, target, O_TRUNC);
}

extern "C" int fop_append_file(const char* source, const char* target) {
  return CopyInto(source, target, O_APPEND);
}

extern "C" int fop_safe_read_timeout(int fd, void* buf, size_t len, int seconds) {
  if (fd < 0 || (buf == nullptr && len > 0)) return -1;
  char* p = static_cast<char*>(buf);
  size_t total = 0;
  while (total < len) {
    struct pollfd pfd = {fd, POLLIN, 0};
    // The limit covers each wait, not the whole call: with 5 seconds, pieces arriving 4 seconds
    // apart are all accepted.
    int ready = TEMP_FAILURE_RETRY(poll(&pfd, 1, seconds * 1000));
    if (ready <= 0) {
      if (ready == 0) errno = ETIMEDOUT;
      return -1;
    }
    ssize_t n = TEMP_FAILURE_RETRY(read(fd, p + total, len - total));
    if (n < 0) return -1;
    // End of input gives a short count, or 0 when nothing came, whereas a timeout returns -1 even
    // after some bytes were stored.
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  return static_cast<int>(total);
}

extern "C" int fop_safe_write(int fd, const void* buf, size_t len) {
  if (fd < 0 || (buf == nullptr && len > 0)) return -1;
  return WriteAll(fd, buf, len) ? static_cast<int>(len) : -1;
}

extern "C" void oxu_replace_char(char* target, const char* source, char from, char to,
                                 size_t size) {
  if (target == nullptr || source == nullptr || size == 0) return;
  size_t i = 0;
  // With size 8, "0123456789" stops after seven characters and the terminator goes to index 7.
  for (; i + 1 < size && source[i] != '\0'; ++i) {
    target[i] = source[i] == from ? to : source[i];
  }
  target[i] = '\0';
}
