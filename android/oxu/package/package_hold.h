// Which temporary package folders are in use: a worker holds a shared lock
// on its folder while it fills it, and the temporary-folder cleaner removes
// only folders it can lock exclusively. A folder no process holds is a
// leftover; one made for an app's crash dumper is that app's, by the uid
// it was made for.
#ifndef OXU_PACKAGE_HOLD_H_
#define OXU_PACKAGE_HOLD_H_

#include <sys/types.h>

#include <string>

// Holds folder for this process until the next hold, the package's
// placing or the process's end. False when the folder could not be held
// or was removed before the hold.
bool oxd_hold_package_folder(const std::string& folder);
// The held package is placed (its archive is in a slot): it is no longer
// this process's to remove; what is left of its folder is a leftover.
void oxd_package_placed();
// The end of a worker's session: a package it opened and did not place is
// removed, whichever path the session took, so nothing a session opened
// outlives it.
void oxd_remove_unplaced_package();
// Removes every entry of temp that no process holds, then temp itself when
// that left it empty; the packages are removed in turns (package_open.h),
// so one tree holds up none of the others, until each is gone or left.
// False when an entry was kept.
bool oxd_remove_unheld_packages(const std::string& temp);

// Marks package as made for the crash dumper of uid: the extended
// attribute "user.oxu.peer_uid" of its folder holds the uid in decimal
// (only root may write the folder, and the mark lasts as long as it).
// False when it could not be marked.
bool oxd_mark_package_for(const std::string& package, uid_t uid);
// A package made for uid that a removal left, beside package in the same
// temporary folder (a folder there no process holds, marked for uid): its
// path, "" when there is none. A leftover found is taken at once (each of
// its folders made the daemon's alone, 0700, as its removal enters it) and
// removed again, whole; only what cannot be removed (a mount) stays and
// counts. What stays is counted against the app whose package it was:
// while one is left, the app's crash dumpers get no dump file of their
// own, so no further package is marked for the app. Other uids are not
// charged for it, whatever group or digits of their uid they share.
std::string oxd_left_package_of(const std::string& package, uid_t app);

#endif  // OXU_PACKAGE_HOLD_H_
