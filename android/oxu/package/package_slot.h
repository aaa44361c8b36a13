// Slot folders of finished packages under the database root: numbered
// slots per severity, the hang-detect folder, or time-named folders when
// the exception-folder switch is on. Called under the database-root lock
// (except the hang-detect slot).
#ifndef OXU_PACKAGE_SLOT_H_
#define OXU_PACKAGE_SLOT_H_

#include <cstddef>
#include <string>

#include "report_record.h"

// Each moves the archive and summary of the temporary package in
// record->db_path into its slot, with the cores a peer wrote for the package
// (COREDUMP, MINIDUMP, NCOREDUMP) beside them, removes the temporary folder
// and points db_path at the slot. An unreadable root leaves the package
// where it is.
void oxd_find_db_slot(oxd_report_record* record);
void oxd_find_fatal_db_slot(oxd_report_record* record);
void oxd_find_hang_detect_slot(oxd_report_record* record);
void oxd_change_db_folder(oxd_report_record* record);

// "%Y%m%d%H%M%S-%08ld": local time and the monotonic nanoseconds / 10.
int get_folder_name(char* buffer, size_t size);
// The empty file "DONE" in record->db_path.
void create_done_folder(oxd_report_record* record);
// 1 when the archives of certain classes are not kept on this build.
int is_commercial();
// True when folder "<root>/<name>" holds an entry other than "ZZ_INTERNAL"
// whose name contains "fatal".
bool is_fatal(const std::string& root, const std::string& name);

#endif  // OXU_PACKAGE_SLOT_H_
