// Directories: open, read entries, close. A handle is 64 bits and travels
// as two words, low first.
#include <orlo_vfs.h>

#include <cstring>

#include "vfs_log.h"
#include "vfs_request.h"

namespace {

void put_handle(vfs::Request const &req, int64_t handle) {
  req.set_arg(VFS_WORD_ARG2, uint32_t(uint64_t(handle)));
  req.set_arg(VFS_WORD_ARG3, uint32_t(uint64_t(handle) >> 32));
}

}  // namespace

extern "C" {

int64_t ORLO_VFS_opendir(const char *path) {
  VFS_INFO("ORLO_VFS_opendir method start. %s\n", path ? path : "(null)");
  VFS_INFO("__ORLO_opendir start !!\n");
  vfs::Request req;
  if (!req.ready()) return 0;
  uint32_t length = 0;
  if (!req.put_strings({path}, &length)) return 0;
  int32_t res = 0;
  int r = req.send(VFS_CMD_OPENDIR, length, &res);
  if (r < 0) return int64_t(r);
  int64_t handle = int64_t(uint64_t(uint32_t(res)) | uint64_t(req.word(VFS_WORD_HANDLE_HIGH)) << 32);
  // A negative handle is the normal world's errno, not a directory: callers
  // take anything but 0 for an open one.
  if (handle < 0) {
    vfs::refused(res);
    handle = 0;
  }
  VFS_INFO("__ORLO_opendir finished(%d) !!\n", handle != 0);
  return handle;
}

int ORLO_VFS_readdir(int64_t handle, int count, void *out) {
  VFS_INFO("ORLO_VFS_readdir method start.\n");
  VFS_INFO("__ORLO_readdir start !!\n");
  vfs::Request req;
  if (!req.ready()) return -1;
  if (count < 0 || (count > 0 && !out)) return -1;
  put_handle(req, handle);
  req.set_arg(VFS_WORD_ARG4, uint32_t(count));
  int32_t res = 0;
  int r = req.send(VFS_CMD_READDIR, VFS_LENGTH_SHORT, &res);
  if (r < 0) return r;
  if (res < 0) return vfs::refused(res);
  uint64_t bytes = uint64_t(uint32_t(res)) * VFS_DIRENT_SIZE;
  if (bytes > VFS_CHUNK) return -2;
  // More entries than were asked for do not fit the caller's buffer.
  if (res > count) {
    VFS_ERR("readdir answered %d entries for %d\n", res, count);
    return -1;
  }
  if (bytes) std::memcpy(out, req.payload(), size_t(bytes));
  VFS_INFO("__ORLO_readdir finished(%d) !!\n", res);
  return res;
}

int ORLO_VFS_closedir(int64_t handle) {
  VFS_INFO("ORLO_VFS_closedir method start.\n");
  VFS_INFO("__ORLO_closedir start !!\n");
  vfs::Request req;
  if (!req.ready()) return -1;
  put_handle(req, handle);
  int32_t res = 0;
  int r = req.send(VFS_CMD_CLOSEDIR, VFS_LENGTH_SHORT, &res);
  if (r < 0) return r;
  int ret = res < 0 ? vfs::refused(res) : res;
  VFS_INFO("__ORLO_closedir finished(%d) !!\n", ret);
  return ret;
}

}  // extern "C"
