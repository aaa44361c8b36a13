// Ends every process of one sandbox: the processes whose mount namespace is
// the sandbox's. They can only have been started inside the sandbox, so this
// reaches the daemon's workers and whatever they started, even when they
// left the sandbox's process group, and nothing else.
#pragma once

#include <sys/types.h>

#include <string>

namespace qv_android {

// "mnt:[inode]" of pid, empty when it cannot be read.
std::string MountNamespaceOf(pid_t pid);

// Sends SIGKILL to every process (except spare_pid) whose mount namespace
// is mount_ns and waits until each has ended; repeats for processes forked
// meanwhile until none is left. Returns the number of processes killed.
int KillNamespaceMembers(const std::string& mount_ns, pid_t spare_pid);

}  // namespace qv_android
