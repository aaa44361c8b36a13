#include "package_permissions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "liboxd.h"

namespace {

constexpr gid_t kSystemGroup = 1000;

void Apply(const std::string& path, mode_t customer, mode_t other_builds) {
  // Never through a link: a planted one would hand its target the mode.
  struct stat st = {};
  if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
  if (oxd_customer_user_build()) {
    fchmodat(AT_FDCWD, path.c_str(), customer, 0);
    lchown(path.c_str(), static_cast<uid_t>(-1), kSystemGroup);
  } else {
    fchmodat(AT_FDCWD, path.c_str(), other_builds, 0);
  }
}

}  // namespace

bool oxd_customer_user_build() { return oxu_load_is_customer_built() && oxu_load_is_user_built(); }

void oxd_apply_folder_mode(const std::string& path, mode_t other_builds) {
  Apply(path, 0750, other_builds);
}

void oxd_apply_file_mode(const std::string& path, mode_t other_builds) {
  Apply(path, 0640, other_builds);
}
