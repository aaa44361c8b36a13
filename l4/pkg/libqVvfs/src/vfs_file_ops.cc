// Operations on descriptors: open, the chunked read and write, close,
// truncate, seeks, and the per-task queries of the descriptor list.
#include <orlo_vfs.h>

#include <cstring>

#include "vfs_log.h"
#include "vfs_request.h"

using vfs::Request;

namespace {

enum Whence { kSet = 0, kCur = 1, kEnd = 2 };

// One request on a descriptor with argument words 3 and 4. The result, -1
// when the normal world refused (kept for fd), or the call's failure.
int fd_request(Request const &req, uint32_t cmd, int fd, uint32_t arg3, uint32_t arg4 = 0) {
  req.set_arg(VFS_WORD_ARG2, uint32_t(fd));
  req.set_arg(VFS_WORD_ARG3, arg3);
  req.set_arg(VFS_WORD_ARG4, arg4);
  int32_t res = 0;
  int r = req.send(cmd, VFS_PAYLOAD, &res);
  if (r < 0) return r;
  return res < 0 ? vfs::refused_fd(fd, res) : res;
}

// The seek request, made under a lock the caller holds.
int __ORLO_lseek(Request const &req, int fd, int offset, int whence) {
  return fd_request(req, VFS_CMD_LSEEK, fd, uint32_t(offset), uint32_t(whence));
}

enum class Dir { Read, Write };

// Moves len bytes in requests of at most one chunk. A request that fails
// after others moved bytes (the normal world refused it, or the gate did,
// the file lock having been taken back at its bound) ends the transfer as
// a short one: the chunks moved stay moved and the offset is past them,
// so the caller gets their count and goes on from there; the failure is
// kept as the descriptor's error. Only a transfer that moved nothing
// fails.
int transfer(Dir dir, int fd, uint8_t *buf, int len) {
  char const *name = dir == Dir::Read ? "read" : "write";
  VFS_INFO("__ORLO_%s start !!\n", name);
  Request req;
  if (!req.ready()) return 0;
  if (len <= 0) return 0;
  if (!buf) return -1;
  int total = 0;
  while (total < len) {
    uint32_t chunk = uint32_t(len - total) < VFS_CHUNK ? uint32_t(len - total) : uint32_t(VFS_CHUNK);
    req.set_arg(VFS_WORD_ARG2, uint32_t(fd));
    req.set_arg(VFS_WORD_ARG3, chunk);
    if (dir == Dir::Write) std::memcpy(req.payload(), buf + total, chunk);
    int32_t res = 0;
    int r = req.send(dir == Dir::Read ? VFS_CMD_READ : VFS_CMD_WRITE,
                     dir == Dir::Read ? uint32_t(VFS_PAYLOAD) : VFS_PAYLOAD + chunk, &res);
    int fail = r < 0 ? r : res < 0 ? vfs::refused_fd(fd, res) : 0;
    // More than was asked for cannot be the answer to this request.
    if (fail == 0 && uint32_t(res) > chunk) fail = -1;
    if (fail != 0) {
      if (dir == Dir::Read)
        VFS_ERR(" __ORLO_read function error.\n");
      else
        VFS_ERR(" __ORLO_write function error.\n");
      return total > 0 ? total : fail;
    }
    if (dir == Dir::Read) std::memcpy(buf + total, req.payload(), uint32_t(res));
    total += res;
    if (uint32_t(res) < chunk) break;
  }
  VFS_INFO("__ORLO_%s finished(%d) !!\n", name, total);
  return total;
}

}  // namespace

extern "C" {

int ORLO_VFS_open(const char *path, int flags, int mode) {
  VFS_INFO("__ORLO_open start !!\n");
  Request req;
  if (!req.ready()) return -1;
  uint32_t length = 0;
  if (!req.put_strings({path}, &length)) return -1;
  req.set_arg(VFS_WORD_ARG2, uint32_t(flags));
  req.set_arg(VFS_WORD_ARG3, uint32_t(mode));
  int32_t res = 0;
  int r = req.send(VFS_CMD_OPEN, length, &res);
  if (r < 0) return r;
  vfs::state().error = 0;
  if (res < 0) return vfs::refused(res);
  // Without a record the descriptor still works; only its queries answer 0.
  if (!vfs::state().fds.add(res, flags, mode)) VFS_ERR("no memory for the record of fd %d\n", res);
  VFS_INFO("__ORLO_open finished(%d) !!\n", res);
  return res;
}

int ORLO_VFS_read(int fd, void *buf, int len) { return transfer(Dir::Read, fd, static_cast<uint8_t *>(buf), len); }

int ORLO_VFS_write(int fd, const void *buf, int len) {
  // transfer() only reads from buf when writing.
  return transfer(Dir::Write, fd, static_cast<uint8_t *>(const_cast<void *>(buf)), len);
}

int ORLO_VFS_close(int fd) {
  VFS_INFO("__ORLO_close start !!\n");
  Request req;
  if (!req.ready()) return -1;
  req.set_arg(VFS_WORD_ARG2, uint32_t(fd));
  int32_t res = 0;
  int r = req.send(VFS_CMD_CLOSE, VFS_PAYLOAD, &res);
  if (r < 0) return r;
  vfs::state().fds.remove(fd);
  int ret = res < 0 ? vfs::refused(res) : res;
  VFS_INFO("__ORLO_close finished(%d) !!\n", ret);
  return ret;
}

int ORLO_VFS_ftruncate(int fd, int length) {
  VFS_INFO("__ORLO_ftruncate start !!\n");
  Request req;
  if (!req.ready()) return -1;
  int ret = fd_request(req, VFS_CMD_FTRUNCATE, fd, uint32_t(length));
  VFS_INFO("__ORLO_ftruncate finished(%d) !!\n", ret);
  return ret;
}

int ORLO_VFS_lseek(int fd, int offset, int whence) {
  VFS_INFO("__ORLO_lseek start !!\n");
  Request req;
  if (!req.ready()) return -1;
  int ret = __ORLO_lseek(req, fd, offset, whence);
  VFS_INFO("__ORLO_lseek finished(%d) !!\n", ret);
  return ret;
}

int ORLO_VFS_tell(int fd) {
  VFS_INFO("__ORLO_tell start !!\n");
  Request req;
  if (!req.ready()) return 0;
  int ret = __ORLO_lseek(req, fd, 0, kCur);
  VFS_INFO("__ORLO_tell finished(%d) !!\n", ret);
  return ret;
}

int ORLO_VFS_size(int fd) {
  VFS_INFO("__ORLO_size start !!\n");
  Request req;
  if (!req.ready()) return 0;
  int ret = __ORLO_lseek(req, fd, 0, kCur);
  if (ret >= 0) {
    int saved = ret;
    ret = __ORLO_lseek(req, fd, 0, kEnd);
    // The offset must go back even when the end could not be found.
    int back = __ORLO_lseek(req, fd, saved, kSet);
    if (ret >= 0 && back < 0) ret = back;
  }
  VFS_INFO("__ORLO_size finished(%d) !!\n", ret);
  return ret;
}

int ORLO_VFS_ferror(int fd) {
  vfs::Locked lock;
  if (!lock.held()) return 0;
  vfs::vfs_fd_record *r = vfs::state().fds.find(fd);
  return r ? r->error : 0;
}

int ORLO_VFS_get_flags(int fd) {
  vfs::Locked lock;
  if (!lock.held()) return 0;
  vfs::vfs_fd_record *r = vfs::state().fds.find(fd);
  return r ? r->flags : 0;
}

int ORLO_VFS_errno(void) {
  vfs::Locked lock;
  if (!lock.held()) return -1;
  return vfs::state().error;
}

}  // extern "C"
