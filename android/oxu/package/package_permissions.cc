/*
 * Gives package folders and files one of two modes: on customer user builds the fixed restricted
 * mode with its group, otherwise the mode the caller passes.
 */
#include "package_permissions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "liboxd.h"
#include "file_mode.h"

namespace {

constexpr gid_t kSystemGroup = 1000;

// Never through a link: a planted one would hand its target the mode.
void Apply(const std::string& path, mode_t customer, mode_t other_builds) {
  if (oxd_customer_user_build()) {
    oxd_set_mode(path, customer, static_cast<uid_t>(-1), kSystemGroup);
  } else {
    oxd_set_mode(path, other_builds);
  }
}

}  // namespace

// Both conditions must hold; a build meeting only one takes the caller's mode.
bool oxd_customer_user_build() { return oxu_load_is_customer_built() && oxu_load_is_user_built(); }

void oxd_apply_folder_mode(const std::string& path, mode_t other_builds) {
  Apply(path, 0750, other_builds);
}

void oxd_apply_file_mode(const std::string& path, mode_t other_builds) {
  Apply(path, 0640, other_builds);
}
