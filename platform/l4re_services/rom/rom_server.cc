#include "rom_server.h"

#include <l4/host/file_dataspace.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/namespace.h>
#include <unistd.h>

#include <string_view>

#include "rom_path.h"

namespace romsvc {

int Rom_server::dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  if (ios.tag().label() != L4RE_PROTO_NAMESPACE) return -L4_EBADPROTO;
  // A request without the operation word is a query.
  l4_umword_t op = ios.tag().words() > 0 ? l4_utcb_mr_u(ios.utcb())->mr[0] : l4_umword_t(L4RE_NS_OP_QUERY);
  if (l4_uint32_t(op) != L4RE_NS_OP_QUERY) return -L4_ENOSYS;
  return query(ios);
}

int Rom_server::query(L4::Ipc::Iostream &ios) {
  // The name is read from the words the request carried: a length that
  // runs past them leaves no name, never a cut one.
  char name[L4RE_MSG_BYTES];
  unsigned pos = 4;
  long len = l4re_msg_get_string(l4_utcb_mr_u(ios.utcb()), ios.tag(), &pos, name, sizeof(name));
  // Only now: unmapping is a kernel call through the same registers.
  if (l4_is_valid_cap(served_)) {
    l4re_util_cap_free_um(served_);
    served_ = L4_INVALID_CAP;
  }
  if (len <= 0) return -L4_ENOENT;
  std::string_view n(name, size_t(len));
  // Callers that count the terminating zero are served too.
  if (n.back() == '\0') n.remove_suffix(1);
  int fd = -1;
  for (int root : roots_) {
    fd = open_below(root, n);
    if (fd >= 0) break;
  }
  if (fd < 0) return -L4_ENOENT;
  l4_cap_idx_t ds = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(ds)) {
    close(fd);
    return -L4_ENOMEM;
  }
  long r = L4Re::Host::file_dataspace(fd, ds);
  close(fd);
  if (r != 0) {
    l4re_util_cap_free(ds);
    return int(r);
  }
  served_ = ds;
  ios << L4::Ipc::Snd_fpage(L4::Cap<void>(ds), L4_CAP_FPAGE_R);
  return 0;
}

}  // namespace romsvc
