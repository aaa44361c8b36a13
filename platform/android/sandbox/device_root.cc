/*
 * Assembles a root file system out of mounts in the current mount namespace. Host trees are first
 * cloned as detached descriptors, then a tmpfs covers the root, and the clones, a proc mount and
 * further tmpfs folders are attached below it. Presets such as properties are written once the
 * folder for them exists, and the root mount turns read-only last, because earlier steps still
 * create mount points on it. The helpers return false and fill the error text from errno, and the
 * first failure ends the build.
 */
#include "device_root.h"

#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <android_properties/property_store.h>
#include <device_sandbox/sandbox_layout.h>
#include <fcntl.h>
#include <linux/mount.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv_android {
namespace {

using android::base::unique_fd;

// Host folders a program needs to run; a symlink (merged /usr) is copied as
// a symlink, a missing one is skipped.
constexpr const char* kSystemFolders[] = {"/usr", "/bin", "/sbin", "/lib", "/lib32",
                                          "/lib64", "/libx32", "/etc"};
// FillDev pairs these names with the cloned descriptors by index, so both must keep the same
// order.
constexpr const char* kDeviceNodes[] = {"null", "zero", "urandom"};

// The mode is octal text because it goes into the tmpfs mount options as it stands.
struct TmpfsFolder {
  const char* path;
  const char* mode;
};
constexpr TmpfsFolder kTmpfsFolders[] = {
    {"/data", "0771"},   {"/system", "0755"}, {"/system_ext", "0755"}, {"/vendor", "0755"},
    {"/mnt/vendor", "0755"}, {"/log", "0775"},  {"/sys", "0755"},        {"/dev", "0755"},
    {"/tmp", "1777"},
};

// /proc entries that would change the host kernel: read-only in here.
constexpr const char* kReadOnlyProc[] = {"/proc/sys", "/proc/sysrq-trigger"};

// Reads errno, so call it right after the failed call. It returns false so that callers can return
// its result directly.
bool Fail(std::string* error, const std::string& what) {
  *error = what + ": " + strerror(errno);
  return false;
}

// Creates each prefix in turn: "/data/local/tmp" makes "/data", "/data/local" and then the whole
// path. Folders that already exist are accepted and keep their mode.
bool MakeDirs(const std::string& path, mode_t mode) {
  for (size_t pos = 1; pos != std::string::npos;) {
    pos = path.find('/', pos + 1);
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// A detached copy of the mount tree at path, taken before the root is
// mounted over anything the caller may want to bind.
unique_fd CloneTree(const std::string& path) {
  // AT_RECURSIVE takes the mounts below path along as well. On failure the descriptor is negative
  // and errno is set, which callers use for their message.
  return unique_fd(static_cast<int>(syscall(SYS_open_tree, AT_FDCWD, path.c_str(),
                                            OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE)));
}

// Recursive, so mounts nested in the tree become read-only too and not just the top one.
bool SetReadOnly(const std::string& path) {
  struct mount_attr attr = {};
  attr.attr_set = MOUNT_ATTR_RDONLY;
  return syscall(SYS_mount_setattr, AT_FDCWD, path.c_str(), AT_RECURSIVE, &attr,
                 sizeof(attr)) == 0;
}

// Attaches a cloned tree at target, creating target as a folder or an empty
// file to match the source.
bool Attach(int tree, bool is_dir, const std::string& target, bool read_only,
            std::string* error) {
  // A target directly below "/" gives an empty parent, and then there is nothing to create.
  std::string parent = target.substr(0, target.rfind('/'));
  if (!parent.empty() && !MakeDirs(parent, 0755)) return Fail(error, "mkdir " + parent);
  if (is_dir) {
    if (mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) return Fail(error, "mkdir " + target);
  } else {
    // The file only serves as a mount point. It is opened without O_TRUNC, so an existing file
    // keeps its content.
    unique_fd f(open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (f < 0) return Fail(error, "create " + target);
  }
  // The empty source path with MOVE_MOUNT_F_EMPTY_PATH makes the descriptor itself the thing to
  // move.
  if (syscall(SYS_move_mount, tree, "", AT_FDCWD, target.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0) {
    return Fail(error, "attach " + target);
  }
  // Done after attaching because SetReadOnly finds the mount by its path.
  if (read_only && !SetReadOnly(target)) return Fail(error, "read-only " + target);
  return true;
}

bool MountTmpfs(const std::string& target, const char* mode, std::string* error) {
  if (!MakeDirs(target, 0755)) return Fail(error, "mkdir " + target);
  std::string options = std::string("mode=") + mode;
  if (mount("tmpfs", target.c_str(), "tmpfs", MS_NOSUID, options.c_str()) != 0) {
    return Fail(error, "mount tmpfs " + target);
  }
  return true;
}

bool WriteNewFile(const std::string& path, const std::string& content, std::string* error) {
  if (!android::base::WriteStringToFile(content, path)) return Fail(error, "write " + path);
  return true;
}

// Binds a file holding text over root/proc/version; the file lives on a
// scratch tmpfs that is unmounted again, so it is visible nowhere else.
bool FakeProcVersion(const std::string& root, const std::string& text, std::string* error) {
  // Needs root/proc to be mounted already, since the bind target is a file of procfs.
  const std::string scratch = root + "/mnt";
  if (!MountTmpfs(scratch, "0700", error)) return false;
  const std::string file = scratch + "/version";
  if (!WriteNewFile(file, text, error)) return false;
  const std::string target = root + "/proc/version";
  if (mount(file.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return Fail(error, "bind " + target);
  }
  // Read-only bind so the fake cannot be changed from inside.
  if (mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    return Fail(error, "read-only " + target);
  }
  // The bind keeps the file alive after its tmpfs has left the tree.
  if (umount2(scratch.c_str(), MNT_DETACH) != 0) return Fail(error, "umount " + scratch);
  return true;
}

bool MountProc(const std::string& root, int proc_clone, const DeviceRootPlan& plan,
               std::string* error) {
  const std::string proc = root + "/proc";
  // EEXIST counts as a failure here: the root is a new tmpfs, so nothing should have made this
  // folder yet.
  if (mkdir(proc.c_str(), 0555) != 0) return Fail(error, "mkdir " + proc);
  // A new instance of the same (host) pid namespace's procfs, else a copy.
  if (mount("proc", proc.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0 &&
      !Attach(proc_clone, true, proc, false, error)) {
    return false;
  }
  for (const char* p : kReadOnlyProc) {
    const std::string path = root + p;
    // An entry that this kernel does not offer needs no protection, so it is skipped.
    if (access(path.c_str(), F_OK) != 0) continue;
    // Binding the path onto itself makes it a mount of its own, which can be read-only while the
    // rest of /proc is not.
    if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
        !SetReadOnly(path)) {
      return Fail(error, "read-only " + path);
    }
  }
  return FakeProcVersion(root, plan.proc_version, error);
}

// Expects the tmpfs on /dev to be mounted; otherwise that mount would later hide the entries made
// here.
bool FillDev(const std::string& root, const std::vector<unique_fd>& nodes, std::string* error) {
  const std::string dev = root + "/dev";
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (!Attach(nodes[i], false, dev + "/" + kDeviceNodes[i], false, error)) return false;
  }
  const std::pair<const char*, const char*> links[] = {
      {"fd", "/proc/self/fd"},
      {"stdin", "/proc/self/fd/0"},
      {"stdout", "/proc/self/fd/1"},
      {"stderr", "/proc/self/fd/2"}};
  for (const auto& [name, target] : links) {
    if (symlink(target, (dev + "/" + name).c_str()) != 0) return Fail(error, "symlink " + dev);
  }
  // Plain mkdir makes one level and fails on an existing folder, so the parents must exist and the
  // paths must differ.
  for (const char* dir : {"/dev/socket", "/dev/shm", kSandboxPropertyRoot, kSandboxLogDir}) {
    if (mkdir((root + dir).c_str(), 0755) != 0) return Fail(error, std::string("mkdir ") + dir);
  }
  // A separate chmod, because the umask does not apply to it as it does to the mode given to
  // mkdir.
  if (chmod((dev + "/shm").c_str(), 01777) != 0) return Fail(error, "chmod " + dev + "/shm");
  return WriteNewFile(root + kSandboxLogFile, "", error);
}

}  // namespace

// Runs in two phases: collect descriptors while the host's tree is still visible, then mount and
// fill root. The order of the second phase matters, since a later mount hides what was put at its
// path before.
bool BuildDeviceRoot(const DeviceRootPlan& plan, const std::string& root, std::string* error) {
  struct SystemFolder {
    std::string path;
    std::string link;  // set for a symlink
    unique_fd tree;
  };
  std::vector<SystemFolder> system;
  for (const char* path : kSystemFolders) {
    struct stat st;
    if (lstat(path, &st) != 0) continue;
    SystemFolder folder{path, "", unique_fd()};
    if (S_ISLNK(st.st_mode)) {
      // lstat does not follow links, so the link text itself is kept. With /bin pointing to
      // "usr/bin", the copy resolves to the new root's own /usr.
      if (!android::base::Readlink(path, &folder.link)) return Fail(error, "readlink " + folder.path);
    } else {
      folder.tree = CloneTree(path);
      if (folder.tree < 0) return Fail(error, "clone " + folder.path);
    }
    system.push_back(std::move(folder));
  }
  std::vector<std::pair<unique_fd, bool>> binds;
  for (const auto& bind : plan.binds) {
    struct stat st;
    // Unlike lstat above, stat follows links, so the mount point gets the type of the final
    // target, which is also what CloneTree opens.
    if (stat(bind.host.c_str(), &st) != 0) return Fail(error, "bind source " + bind.host);
    binds.emplace_back(CloneTree(bind.host), S_ISDIR(st.st_mode));
    if (binds.back().first < 0) return Fail(error, "clone " + bind.host);
  }
  std::vector<unique_fd> nodes;
  for (const char* node : kDeviceNodes) {
    nodes.push_back(CloneTree(std::string("/dev/") + node));
    if (nodes.back() < 0) return Fail(error, std::string("clone /dev/") + node);
  }
  // Not checked here: it is used only if a new procfs cannot be mounted, and an invalid descriptor
  // then makes Attach fail.
  unique_fd proc_clone = CloneTree("/proc");

  if (mount("tmpfs", root.c_str(), "tmpfs", MS_NOSUID, "mode=0755") != 0) {
    return Fail(error, "mount root tmpfs on " + root);
  }
  // Already private when "/" could be made private; inside a chroot this is
  // what keeps the device's own mounts from reaching the host.
  if (mount(nullptr, root.c_str(), nullptr, MS_PRIVATE, nullptr) != 0) {
    return Fail(error, "private root tmpfs on " + root);
  }
  for (auto& folder : system) {
    const std::string target = root + folder.path;
    if (!folder.link.empty()) {
      if (symlink(folder.link.c_str(), target.c_str()) != 0) return Fail(error, "symlink " + target);
    } else if (!Attach(folder.tree, true, target, true, error)) {
      return false;
    }
  }
  if (!MountProc(root, proc_clone, plan, error)) return false;
  for (const auto& folder : kTmpfsFolders) {
    if (!MountTmpfs(root + folder.path, folder.mode, error)) return false;
  }
  if (!MakeDirs(root + "/data/local/tmp", 0771)) return Fail(error, "mkdir /data/local/tmp");
  if (!FillDev(root, nodes, error)) return false;
  if (!plan.selinux_enforce.empty()) {
    if (!MakeDirs(root + "/sys/fs/selinux", 0755)) return Fail(error, "mkdir /sys/fs/selinux");
    if (!WriteNewFile(root + "/sys/fs/selinux/enforce", plan.selinux_enforce, error)) return false;
  }
  // Must follow FillDev, which creates the store's folder.
  PropertyStore store(root + kSandboxPropertyRoot);
  for (const auto& [name, value] : plan.properties) {
    if (int rc = store.Set(name, value); rc != 0) {
      // Set returns a negated errno, while Fail reads errno: -22 is turned back into 22 to give
      // the right message.
      errno = -rc;
      return Fail(error, "property " + name);
    }
  }
  // Attached after the tmpfs folders, so that a bind inside one of them, such as /data, is not
  // covered by it. Index i matches plan.binds, as binds was filled in that order.
  for (size_t i = 0; i < binds.size(); ++i) {
    if (!Attach(binds[i].first, binds[i].second, root + plan.binds[i].inside, true, error)) {
      return false;
    }
  }
  // The device's root folder itself is read-only; everything writable is a
  // tmpfs mounted on it.
  struct mount_attr attr = {};
  attr.attr_set = MOUNT_ATTR_RDONLY;
  // No AT_RECURSIVE here: only the root mount changes, and the tmpfs folders on it stay writable.
  if (syscall(SYS_mount_setattr, AT_FDCWD, root.c_str(), 0, &attr, sizeof(attr)) != 0) {
    return Fail(error, "read-only root");
  }
  return true;
}

bool BringUpLoopback(std::string* error) {
  unique_fd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (s < 0) return Fail(error, "socket");
  struct ifreq ifr = {};
  // ifr is zeroed and one byte less than its size is copied, so the name stays terminated.
  strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(s, SIOCGIFFLAGS, &ifr) != 0) return Fail(error, "get lo flags");
  // The flags are read first and extended, so those already set on lo are kept.
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0) return Fail(error, "bring up lo");
  return true;
}

}  // namespace qv_android
