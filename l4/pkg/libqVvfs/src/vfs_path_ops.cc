// Operations on paths, the normal world's properties, and the fixed path of
// the product-information partition.
#include <orlo_vfs.h>

#include <cstring>

#include "vfs_log.h"
#include "vfs_request.h"

namespace {

constexpr char kPronode[] = "/dev/block/platform/bootdevice/by-name/proinfo";
static_assert(sizeof kPronode - 1 == ORLO_VFS_PRONODE_LEN, "pronode path length");

// One request whose payload is the strings, with argument word 2.
int path_request(char const *name, uint32_t cmd, std::initializer_list<char const *> strings, uint32_t arg2 = 0) {
  VFS_INFO("__ORLO_%s start !!\n", name);
  // The lock inside req is held until return, so the payload, the call and the errno kept by
  // refused() belong to one operation.
  vfs::Request req;
  if (!req.ready()) return -1;
  uint32_t length = 0;
  if (!req.put_strings(strings, &length)) return -1;
  req.set_arg(VFS_WORD_ARG2, arg2);
  int32_t res = 0;
  int r = req.send(cmd, length, &res);
  // Here the call itself failed: its negative code is passed on and the stored errno stays as it
  // was, unlike a refusal, which sets it and gives -1.
  if (r < 0) return r;
  int ret = res < 0 ? vfs::refused(res) : res;
  VFS_INFO("__ORLO_%s finished(%d) !!\n", name, ret);
  return ret;
}

}  // namespace

extern "C" {

int ORLO_VFS_unlink(const char *path) { return path_request("unlink", VFS_CMD_UNLINK, {path}); }

int ORLO_VFS_rename(const char *oldpath, const char *newpath) {
  return path_request("rename", VFS_CMD_RENAME, {oldpath, newpath});
}

int ORLO_VFS_copy(const char *from, const char *to) { return path_request("copy", VFS_CMD_COPY, {from, to}); }

int ORLO_VFS_mkdir(const char *path, int mode) { return path_request("mkdir", VFS_CMD_MKDIR, {path}, uint32_t(mode)); }

int ORLO_VFS_rmdir(const char *path) { return path_request("rmdir", VFS_CMD_RMDIR, {path}); }

int ORLO_VFS_setprop(const char *name, const char *value) {
  return path_request("setprop", VFS_CMD_SETPROP, {name, value});
}

int ORLO_VFS_getprop(const char *name, void *out) {
  VFS_INFO("__ORLO_getprop start !!\n");
  vfs::Request req;
  if (!req.ready()) return -1;
  uint32_t length = 0;
  // A null out is rejected before the name is written to the page.
  if (!out || !req.put_strings({name}, &length)) return -1;
  int32_t res = 0;
  int r = req.send(VFS_CMD_GETPROP, length, &res);
  if (r < 0) return r;
  if (res < 0) return vfs::refused(res);
  // The caller's buffer holds ORLO_VFS_PROP_VALUE_MAX bytes.
  if (res >= ORLO_VFS_PROP_VALUE_MAX) {
    VFS_ERR("property value too long (%d)\n", res);
    return -1;
  }
  // The value comes back in the payload area that carried the name. A length equal to the maximum
  // was refused above, so at most ORLO_VFS_PROP_VALUE_MAX - 1 bytes are copied; a result of 0
  // copies nothing.
  std::memcpy(out, req.payload(), uint32_t(res));
  VFS_INFO("__ORLO_getprop finished(%d) !!\n", res);
  return res;
}

int ORLO_VFS_pronode(char *buf) {
  if (!buf) return -1;
  // The terminating NUL is not copied, so the returned length marks the end of the path. No
  // request is made, hence no lock.
  std::memcpy(buf, kPronode, ORLO_VFS_PRONODE_LEN);
  return ORLO_VFS_PRONODE_LEN;
}

}  // extern "C"
