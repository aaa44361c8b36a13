// The temporary package folder of one report: "db.XXXXXX" under "temp" of
// the database root, with the main text file "__exp_main.txt" and an empty
// "CURRENT.dbg", and paths inside it.
#ifndef OXU_PACKAGE_OPEN_H_
#define OXU_PACKAGE_OPEN_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>

#include "report_record.h"

inline constexpr char kMainTextFile[] = "__exp_main.txt";
inline constexpr char kDetailTextFile[] = "_exp_detail.txt";
inline constexpr char kSummaryFile[] = "ZZ_INTERNAL";
// The folder of a package a peer writes its dump file in.
inline constexpr char kPeerDumpFolder[] = "PEER_DUMP";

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
// A file made for a peer to write, held open by the worker.
struct PeerFile {
  std::string name;
  android::base::unique_fd fd;
};

// Creates name for a peer to write (the crash dumper's dump file) in the
// package's peer folder kPeerDumpFolder, both new, never through a link,
// the file's mode and owner as given. When the owner is not root, the
// package folder and the peer folder let the owner's group pass through to
// the file (0710: no listing, no new name); the package is marked for the
// owner first (oxd_mark_package_for). The path, or "" when
// it was not made: also while a package made for an earlier crash dumper
// of that uid is left (oxd_left_package_of), whose room it still takes.
std::string oxd_make_peer_file(const oxd_report_record* record, const char* name, mode_t mode,
                               uid_t owner, gid_t group);
// The files this process made with oxd_make_peer_file.
const std::vector<PeerFile>& oxd_peer_files();
// Forgets them: their package was placed (or a new one opens).
void oxd_forget_peer_files();
// The dump is taken: the peer's folder and the package folder are the
// daemon's alone again, so the peer can make no name in the package from
// now on (what it left is removed with the package).
void oxd_close_peer_folder(const oxd_report_record* record);
// One turn of a package folder's removal. Its work is bounded (liboxd's
// dop_delete_dir), so whoever removes several packages takes them in
// turns and one large tree holds up no other package; whoever takes a
// turn goes on, in later turns, until the folder is gone or left.
enum class RemovalTurn {
  kRemoved,     // the folder is gone
  kUnfinished,  // the turn ended first: another turn goes on
  kLeft,        // something in it cannot be removed
};
RemovalTurn oxd_remove_package_turn(const std::string& folder);
// Logs once that folder is left, with the count of such packages this
// process has left.
void oxd_log_left_package(const std::string& folder);
// Removes a package folder whole, turn after turn: no peer can add a name
// to a package (no folder in it is open to a peer for writing), so the
// turns end. False when something in it cannot be removed (a mount): that
// is left.
bool oxd_remove_whole(const std::string& folder);
// The same, and what is left is logged once (oxd_log_left_package).
bool oxd_remove_package(const std::string& folder);

// Makes "temp" (with its security label restored when relabel) and gives
// it its mode and owner; false when it is not there afterwards, with errno
// the cause that failed (the creation's, when it failed).
bool oxd_make_temp_folder(const std::string& temp, bool relabel);

// The package's archive path, "<db_path>/CURRENT.dbg".
std::string get_curr_log_temp_file(const oxd_report_record* record);

#endif  // OXU_PACKAGE_OPEN_H_
