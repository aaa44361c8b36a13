// Process labels as getpidcon() reports them. This library defines
// getpidcon() (declared by <selinux/selinux.h>) in place of libselinux's,
// which reads "/proc/<pid>/attr/current" and finds nothing on a machine
// without SELinux: it reads the label file "<kSelinuxLabelFolder>/<pid>"
// under the process's root first (a test writes one per process it wants
// labelled), and the kernel's attribute file when there is none.
//
//   0  *context holds the label (free it with freecon); a trailing newline
//      or NUL of the file is not part of it
//  -1  no label file and no readable attribute (errno tells why)
#pragma once

#include <selinux/selinux.h>

namespace qv_android {

inline constexpr char kSelinuxLabelFolder[] = "/sys/fs/selinux/__labels__";

}  // namespace qv_android
