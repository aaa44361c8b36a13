// Modes of package folders and files: on customer user builds folders are
// 0750 and files 0640 with group 1000; on other builds the mode the caller
// names.
#ifndef OXU_PACKAGE_PERMISSIONS_H_
#define OXU_PACKAGE_PERMISSIONS_H_

#include <sys/types.h>

#include <string>

bool oxd_customer_user_build();
void oxd_apply_folder_mode(const std::string& path, mode_t other_builds);
void oxd_apply_file_mode(const std::string& path, mode_t other_builds);

#endif  // OXU_PACKAGE_PERMISSIONS_H_
