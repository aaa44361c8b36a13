// Mode and owner changes of the daemon's folders and files. The daemon runs
// as root and many of its folders are writable by others, so a change by
// name could land on whatever a link or a swap put under that name: every
// change goes through a descriptor opened without following a link at the
// last component, and only a folder or a regular file of one name is
// changed.
#ifndef OXU_FILE_MODE_H_
#define OXU_FILE_MODE_H_

#include <sys/types.h>

#include <string>

// Sets mode, and owner and group unless they are -1; false (nothing
// changed) when path is a link, not a folder or regular file, a file of
// more than one name, or cannot be opened.
bool oxd_set_mode(const std::string& path, mode_t mode, uid_t owner = static_cast<uid_t>(-1),
                  gid_t group = static_cast<gid_t>(-1));

// Sets owner and group (either may be -1) on the same terms, leaving the
// mode to the system's rules for a change of owner.
bool oxd_set_owner(const std::string& path, uid_t owner, gid_t group);

// The same as oxd_set_mode on an open descriptor.
bool oxd_set_mode_fd(int fd, mode_t mode, uid_t owner = static_cast<uid_t>(-1),
                     gid_t group = static_cast<gid_t>(-1));

#endif  // OXU_FILE_MODE_H_
