// The temporary package folder of one report: "db.XXXXXX" under "temp" of
// the database root, with the main text file "__exp_main.txt" and an empty
// "CURRENT.dbg", and paths inside it.
#ifndef OXU_PACKAGE_OPEN_H_
#define OXU_PACKAGE_OPEN_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "report_record.h"

inline constexpr char kMainTextFile[] = "__exp_main.txt";
inline constexpr char kDetailTextFile[] = "_exp_detail.txt";
inline constexpr char kSummaryFile[] = "ZZ_INTERNAL";

// Descriptor of the main text file, or -1 after the failure was shown; on
// success the worker's dashboard entry names the record's pid and class.
int oxd_report_dump_open(oxd_report_record* record);
// 0 when the data partition is usable, 1 while it must still be waited for.
int oxd_wait_decrypt();
// Moves a package left on the memory file system at start-up.
void oxd_copy_file_from_tmpfs();

// "<db_path>/<name>" into buffer (size bytes with the terminator).
char* oxd_curr_log_path_gen(const oxd_report_record* record, char* buffer, size_t size,
                            const char* name);
char* get_curr_log_temp_file(const oxd_report_record* record, char* buffer, size_t size);
char* get_curr_coredump_file(const oxd_report_record* record, char* buffer, size_t size);
// Creates name in the package folder for a peer to write (the crash
// dumper's dump file): new, never through a link, mode and owner as given.
// When the owner is not root, the package folder lets the owner's group
// reach it and remove it when done (01730, that group: no listing, and the
// sticky bit leaves every other name the daemon's). The path, or "" when it
// was not made.
std::string oxd_make_peer_file(const oxd_report_record* record, const char* name, mode_t mode,
                               uid_t owner, gid_t group);
// Whether st is a file this process made with oxd_make_peer_file.
bool oxd_is_peer_file(const struct stat& st);
// Forgets them: their package was placed (or a new one opens).
void oxd_forget_peer_files();

// The package's archive path, "<db_path>/CURRENT.dbg".
std::string get_curr_log_temp_file(const oxd_report_record* record);

#endif  // OXU_PACKAGE_OPEN_H_
