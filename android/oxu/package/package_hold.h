// Which temporary package folders are in use: a worker holds a shared lock
// on its folder while it fills it, and the temporary-folder cleaner removes
// only folders it can lock exclusively.
#ifndef OXU_PACKAGE_HOLD_H_
#define OXU_PACKAGE_HOLD_H_

#include <string>

// Holds folder for this process until the next hold or the process's end.
// False when the folder could not be held or was removed before the hold.
bool oxd_hold_package_folder(const std::string& folder);
// Removes every entry of temp that no process holds, then temp itself when
// that left it empty. False when an entry was kept.
bool oxd_remove_unheld_packages(const std::string& temp);

#endif  // OXU_PACKAGE_HOLD_H_
