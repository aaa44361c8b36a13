/*
 * Functions that need an open file hold it in a stack object that closes it on return, so no
 * descriptor or stream outlives a call. The two dataspace readers share read_into_ds: each hands
 * it a size and a read callback, and it does the limit check, allocation, attach, read and detach
 * for both. Reads and writes of contents succeed only when the full count was moved; a partial
 * transfer is reported as a failure.
 */
#include "sec_file_util.h"

#include <fcntl.h>
#include <orlo_vfs.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sec_log.h"
#include "sec_mem_util.h"

namespace {

constexpr char kModule[] = "sec_file_util";
constexpr int kCreateWriteOnly = O_WRONLY | O_CREAT;  // 0x41: no truncation
constexpr uint32_t kDefaultDsLimit = 64u << 20;

bool empty(const char *path) { return !path || !*path; }

// Closes a normal-world descriptor on every path.
struct Vfs_fd {
  // Negative after a failed open, which the destructor then skips. Do not copy the object: both
  // copies would close the same descriptor.
  int fd;
  explicit Vfs_fd(int f) : fd(f) {}
  ~Vfs_fd() {
    if (fd >= 0) ORLO_VFS_close(fd);
  }
};

struct Rom_file {
  FILE *f;
  explicit Rom_file(const char *path) : f(std::fopen(path, "r")) {}
  ~Rom_file() {
    if (f) std::fclose(f);
  }
};

// Measures by seeking to the end, then goes back to the start so that a following read begins at
// byte 0. A failed ftell also comes back as a negative value, so callers need only test the sign.
long rom_size(FILE *f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long size = std::ftell(f);
  if (std::fseek(f, 0, SEEK_SET) != 0) return -1;
  return size;
}

// Reads size bytes with read into a new dataspace; -1 on any failure (the
// dataspace is freed).
template <typename Read>
int read_into_ds(long size, Read read, l4re_ds_t *ds, uint32_t *len) {
  if (size < 0) {
    SEC_LOG_ERR(kModule, "get file size failed , err:%ld", size);
    return -1;
  }
  const uint32_t limit = sec_file_ds_limit();
  // The cast relies on the negative sizes having been turned away above. Size 0 passes here but is
  // refused by allocate_memory, so an empty file ends in -1.
  if (static_cast<unsigned long>(size) > limit) {
    SEC_LOG_ERR(kModule, "file size %ld exceeds the limit %u", size, limit);
    return -1;
  }
  const l4re_ds_t mem = allocate_memory(size);
  if (l4_is_invalid_cap(mem)) return -1;
  void *addr = attach_memory(mem);
  if (!addr) {
    free_memory(mem);
    return -1;
  }
  const long got = read(addr, size);
  // Detached before the result is looked at, so success and failure both leave nothing mapped. The
  // caller gets only the capability and has to attach it to see the contents.
  detach_memory(addr);
  if (got != size) {
    SEC_LOG_ERR(kModule, "read file failed, ret: %ld", got);
    free_memory(mem);
    return -1;
  }
  *ds = mem;
  *len = static_cast<uint32_t>(size);
  return 0;
}

}  // namespace

uint32_t sec_file_ds_limit() {
  const char *s = std::getenv("QV_SECMGR_FILE_DS_LIMIT");
  if (!s || !*s) return kDefaultDsLimit;
  char *end = nullptr;
  // strtoul reports overflow only through errno and does not clear it on success, so a value left
  // by an earlier call would look like a failure.
  errno = 0;
  const unsigned long v = std::strtoul(s, &end, 0);
  // Trailing text, overflow or a value above INT_MAX falls back to 64 MiB; the INT_MAX bound lets
  // read_vfs_file_ds narrow the size to int. Base 0 accepts hexadecimal, so "0x100000" gives 1
  // MiB, while "64M" gives the default.
  if (errno != 0 || *end != '\0' || v > INT_MAX) return kDefaultDsLimit;
  return static_cast<uint32_t>(v);
}

int write_vfs_file(const char *path, const void *buf, uint32_t len) {
  // The file service takes and returns int counts, so a length above INT_MAX is refused before the
  // casts below could change it.
  if (empty(path) || !buf || len == 0 || len > INT_MAX) return 1;
  Vfs_fd f(ORLO_VFS_open(path, kCreateWriteOnly, 0660));
  if (f.fd < 0) {
    SEC_LOG_ERR(kModule, "open file failed, path: '%s'", path);
    return 3;
  }
  const int n = ORLO_VFS_write(f.fd, buf, static_cast<int>(len));
  if (n != static_cast<int>(len)) {
    SEC_LOG_ERR(kModule, "write count %d != expected %d", n, static_cast<int>(len));
    return 8;
  }
  return 0;
}

int read_vfs_file(const char *path, void *buf, uint32_t len) {
  if (empty(path) || !buf || len == 0 || len > INT_MAX) return 1;
  Vfs_fd f(ORLO_VFS_open(path, O_RDONLY, 0));
  if (f.fd < 0) {
    SEC_LOG_ERR(kModule, "open file failed, path: '%s'", path);
    return 3;
  }
  // A file shorter than len fails with 7, while from a longer one just the first len bytes are
  // read.
  const int n = ORLO_VFS_read(f.fd, buf, static_cast<int>(len));
  if (n != static_cast<int>(len)) {
    SEC_LOG_ERR(kModule, "read count %d != expected %d", n, static_cast<int>(len));
    return 7;
  }
  return 0;
}

int delete_vfs_file(const char *path) {
  if (empty(path)) return 1;
  const int rc = ORLO_VFS_unlink(path);
  if (rc != 0) {
    SEC_LOG_ERR(kModule, "delete file '%s' failed: res (%d)", path, rc);
    return 5;
  }
  return 0;
}

int vfs_file_exists(const char *path) {
  if (empty(path)) return 0;
  // Existence is tested by opening for reading, so a file that is there but cannot be opened
  // counts as absent.
  Vfs_fd f(ORLO_VFS_open(path, O_RDONLY, 0));
  if (f.fd < 0) {
    SEC_LOG_INFO(1, "file '%s' is not existed: fd (%d)\n", path, f.fd);
    return 0;
  }
  return 1;
}

int get_vfs_file_size(const char *path) {
  if (empty(path)) return -1;
  Vfs_fd f(ORLO_VFS_open(path, O_RDONLY, 0));
  if (f.fd < 0) {
    SEC_LOG_ERR(kModule, "open file failed, path: '%s' .", path);
    return -2;
  }
  const int size = ORLO_VFS_size(f.fd);
  if (size < 0) SEC_LOG_ERR(kModule, "read file size failed: %d", size);
  return size;
}

int create_vfs_dir(const char *path) {
  if (empty(path)) return 1;
  // A path that already opens counts as success, so repeating the call does not reach mkdir.
  if (vfs_file_exists(path)) return 0;
  if (ORLO_VFS_mkdir(path, 0777) != 0) {
    SEC_LOG_ERR(kModule, "fail to create dir '%s'", path);
    return 6;
  }
  return 0;
}

int read_vfs_file_ds(const char *path, l4re_ds_t *ds, uint32_t *len) {
  if (empty(path) || !ds || !len) return 1;
  Vfs_fd f(ORLO_VFS_open(path, O_RDONLY, 0));
  if (f.fd < 0) {
    SEC_LOG_ERR(kModule, "open file failed, path: '%s'", path);
    return 3;
  }
  // The callback borrows f by reference; this works because read_into_ds finishes with it before f
  // is destroyed on return.
  return read_into_ds(
      ORLO_VFS_size(f.fd),
      [&](void *addr, long size) -> long { return ORLO_VFS_read(f.fd, addr, static_cast<int>(size)); },
      ds, len);
}

int vfs_ioctl(const char *path, int cmd, void *arg) {
  if (empty(path)) return 1;
  Vfs_fd f(ORLO_VFS_open(path, O_RDWR, 0));
  if (f.fd < 0) {
    SEC_LOG_ERR(kModule, "open file failed, path: '%s'", path);
    return 3;
  }
  const int rc = ORLO_VFS_ioctl(f.fd, cmd, arg);
  if (rc < 0) {
    SEC_LOG_ERR(kModule, "ioctl failed, err:%d", rc);
    return 4;
  }
  return rc;
}

int get_rom_file_size(const char *path) {
  if (empty(path)) return -1;
  Rom_file r(path);
  if (!r.f) return -2;
  const long size = rom_size(r.f);
  return size < 0 || size > INT_MAX ? -2 : static_cast<int>(size);
}

int read_rom_file(const char *path, void *buf, uint32_t len) {
  if (empty(path) || !buf || len == 0) return 1;
  Rom_file r(path);
  if (!r.f) {
    SEC_LOG_ERR(kModule, "open file failed, path: '%s'", path);
    return 3;
  }
  // With an item size of 1, fread's result is a byte count and can be compared with len directly.
  const size_t n = std::fread(buf, 1, len, r.f);
  if (n != len) {
    SEC_LOG_ERR(kModule, "read file failed, ret: %d", static_cast<int>(n));
    return 7;
  }
  return 0;
}

int read_rom_file_ds(const char *path, l4re_ds_t *ds, uint32_t *len) {
  if (empty(path) || !ds || !len) return 1;
  Rom_file r(path);
  if (!r.f) {
    SEC_LOG_ERR(kModule, "open file failed, path: '%s'", path);
    return 3;
  }
  // rom_size runs while the arguments are evaluated, so the stream is already rewound when the
  // callback reads.
  return read_into_ds(
      rom_size(r.f),
      [&](void *addr, long size) -> long {
        return static_cast<long>(std::fread(addr, 1, static_cast<size_t>(size), r.f));
      },
      ds, len);
}
