// Read-only dataspaces holding a copy of a file.
#include <l4/host/file_dataspace.h>

#include <errno.h>
#include <fcntl.h>
#include <l4/sys/err.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "cap_table.h"
#include "dataspace_object.h"

namespace L4Re {
namespace Host {

long file_dataspace(int fd, l4_cap_idx_t slot) {
  using namespace l4host;
  struct stat st;
  if (l4_is_invalid_cap(slot) || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -L4_EINVAL;
  int mfd = memfd_create("l4re_file", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (mfd < 0) return -L4_ENOMEM;
  Shared_fd copy = share_fd(mfd);
  // The copy is what the reader sees: a file changed later (or while it is
  // read) cannot change bytes a reader has checked.
  l4_uint64_t size = 0;
  std::vector<char> buf(65536);  // off the stack: server threads keep theirs small
  for (;;) {
    ssize_t n = pread(fd, buf.data(), buf.size(), off_t(size));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -L4_EIO;
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(mfd, buf.data() + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return -L4_ENOMEM;
      done += w;
    }
    size += l4_uint64_t(n);
  }
  // Sealed, the bytes and the size stay as they are for every holder, even
  // one that maps the descriptor itself.
  if (fcntl(mfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    return -L4_ENOMEM;
  auto ds = std::make_shared<Ds_object>(copy, 0, size);
  return Cap_table::get().install(slot, ds, L4_CAP_FPAGE_R) ? 0 : -L4_EINVAL;
}

}  // namespace Host
}  // namespace L4Re
