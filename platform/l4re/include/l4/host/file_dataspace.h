// A file's bytes as a read-only dataspace, the way boot modules and image
// files reach TEE tasks: a private copy that no one can change afterwards,
// whose size is exactly the file's length.
#pragma once

#include <l4/sys/types.h>

namespace L4Re {
namespace Host {

// Copies the regular file open at fd (read from its start to its end) into
// a sealed memory descriptor and puts a dataspace over it into slot, with
// the read right only. 0, or -L4_EINVAL (not a regular file, invalid slot),
// -L4_EIO (the read failed), -L4_ENOMEM (no memory descriptor).
long file_dataspace(int fd, l4_cap_idx_t slot);

}  // namespace Host
}  // namespace L4Re
