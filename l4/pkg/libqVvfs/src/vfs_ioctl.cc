// ioctl: how the argument travels depends on the request number, which the
// normal world defines.
#include <orlo_vfs.h>

#include <cstring>

#include "vfs_log.h"
#include "vfs_request.h"

namespace {

enum class Form {
  Data,      // {len, data}: len and the data go, the data comes back
  Record16,  // sent as Data; the 16-byte answer replaces the record
  Word,      // nothing goes; the answer word lands in the u32 argument
  LenOnly,   // only len goes; the answer word replaces it
};

Form form_of(int cmd) {
  if (cmd == VFS_IOCTL_WORD_A || cmd == VFS_IOCTL_WORD_B) return Form::Word;
  if (cmd == VFS_IOCTL_RECORD16) return Form::Record16;
  if (cmd == VFS_IOCTL_LEN_ONLY) return Form::LenOnly;
  return Form::Data;
}

}  // namespace

extern "C" int ORLO_VFS_ioctl(int fd, int cmd, void *arg) {
  VFS_INFO("__ORLO_ioctl start !!\n");
  vfs::Request req;
  if (!req.ready()) return -1;
  if (!arg) return -1;
  Form form = form_of(cmd);
  uint8_t *p = req.payload();
  uint32_t len = 0;
  std::memcpy(&len, arg, sizeof len);
  auto *rec = static_cast<vfs_ioctl_arg *>(arg);
  if (form == Form::Data || form == Form::Record16) {
    // The data must fit the page, and a length without data is no request.
    if (len > VFS_CHUNK - 4 || (len && !rec->data)) return -1;
    std::memcpy(p, &len, 4);
    if (len) std::memcpy(p + 4, rec->data, len);
  } else if (form == Form::LenOnly) {
    std::memcpy(p, &len, 4);
  }
  req.set_arg(VFS_WORD_ARG2, uint32_t(fd));
  req.set_arg(VFS_WORD_ARG3, uint32_t(cmd));
  int32_t res = 0;
  int r = req.send(VFS_CMD_IOCTL, VFS_LENGTH_IOCTL, &res);
  if (r < 0) return r;
  if (res < 0) return vfs::refused_fd(fd, res);
  switch (form) {
    case Form::Data:
      if (len) std::memcpy(rec->data, p + 4, len);
      break;
    case Form::Record16:
      std::memcpy(arg, p, VFS_IOCTL_RECORD16_SIZE);
      break;
    case Form::Word:
    case Form::LenOnly:
      std::memcpy(arg, p, 4);
      break;
  }
  VFS_INFO("__ORLO_ioctl finished(%d) !!\n", res);
  return res;
}
