// Which temporary package folders are in use: a worker holds a shared lock
// on its folder while it fills it, and the temporary-folder cleaner removes
// only folders it can lock exclusively.
#ifndef OXU_PACKAGE_HOLD_H_
#define OXU_PACKAGE_HOLD_H_

#include <sys/types.h>

#include <string>

// Holds folder for this process until the next hold or the process's end.
// False when the folder could not be held or was removed before the hold.
bool oxd_hold_package_folder(const std::string& folder);
// Removes every entry of temp that no process holds, then temp itself when
// that left it empty. False when an entry was kept.
bool oxd_remove_unheld_packages(const std::string& temp);

// A package of an app that a removal left, beside package in the same
// temporary folder (a folder there no process holds whose group is the
// app's, as the daemon made it for the app's crash dumper): its path, ""
// when there is none. What a removal leaves is counted
// against the app whose package it was: while one is left, the app's crash
// dumpers get no dump file of their own, so an app never has more than one
// package left on the data partition.
std::string oxd_left_package_of(const std::string& package, gid_t app);

#endif  // OXU_PACKAGE_HOLD_H_
