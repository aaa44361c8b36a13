// Completion of a package: the summary line "ZZ_INTERNAL", the archive of
// the folder's files, the slot under the database-root lock, build
// information, the done text and the history and file-tree lists.
#ifndef OXU_PACKAGE_COMPLETION_H_
#define OXU_PACKAGE_COMPLETION_H_

#include <string>

#include "report_record.h"

// 0 done, -1 failed (shown with notify_fail). The worker's dashboard entry
// is released either way.
int oxd_report_complete(oxd_report_record* record);
// The summary line of the record, without the size suffix.
std::string oxd_summary_line(const oxd_report_record* record);
// Makes "<folder>/ZZ_INTERNAL" equal to line + suffix.
void check_zz_internal_result(const std::string& folder, const std::string& line,
                              const std::string& suffix);
void reserve_build_info(const std::string& folder);
void notify_ok(const oxd_report_record* record);
void oxd_update_db_history(const oxd_report_record* record, const std::string& line,
                           const std::string& suffix);
void oxd_update_file_tree(const oxd_report_record* record);

#endif  // OXU_PACKAGE_COMPLETION_H_
