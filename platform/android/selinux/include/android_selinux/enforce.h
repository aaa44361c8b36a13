// The SELinux enforcing query as the daemon sees it. This library defines
// security_getenforce() (declared by <selinux/selinux.h>) in place of
// libselinux's, which needs a mounted selinuxfs: it reads the file
// kSelinuxEnforceFile under the process's root, so inside the device sandbox
// the sandbox's own file decides.
//
//   1  enforcing ("1" in the file)
//   0  permissive ("0" in the file)
//  -1  unknown: the file is missing, unreadable or holds anything else
//      (errno tells which). -1 counts as enforcing: devices run enforcing,
//      and permissive mode only ever relaxes checks. Test for permissive
//      with security_getenforce() == 0, or use SelinuxIsEnforcing().
#pragma once

#include <selinux/selinux.h>

namespace qv_android {

inline constexpr char kSelinuxEnforceFile[] = "/sys/fs/selinux/enforce";

// security_getenforce() != 0: enforcing, or unknown.
bool SelinuxIsEnforcing();

}  // namespace qv_android
