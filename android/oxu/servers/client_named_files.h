// Files a reporting client names in its answers: a detail file, a combo
// trace or a vexo dump copied into the package. They are opened by a child
// that is wholly the client (uid, gid and supplementary groups as the
// connection recorded them): the daemon runs as root with groups of its
// own, and a name from a socket must not reach a file its sender could not
// read. Only regular files are read, never through a link, nothing under
// /proc (/proc/self would name the opener), and no more of them than the
// client session allows (client_session.h).
#ifndef OXU_CLIENT_NAMED_FILES_H_
#define OXU_CLIENT_NAMED_FILES_H_

#include <cstddef>
#include <string>

#include <android-base/unique_fd.h>

#include "report_record.h"

// Opens path read-only (never through a link, never blocking) as the peer
// of connection; invalid (EINVAL) when it is not a regular file, (EACCES)
// when it is a file of /proc.
android::base::unique_fd OpenAsPeer(int connection, const char* path);
// "<db_path>/<name>" cut to limit characters.
std::string PackagePath(const oxd_report_record* record, const char* name, size_t limit);
// Command 6 whose payload names a file: the file goes into the main text
// and "_exp_detail.txt".
void DetailFromFile(oxd_report_record* record, int main_fd, int connection,
                    const std::string& path, const char* prefix, const char* suffix);
// Command 22: the named file as the combo archive entry or "vexo.bin", by
// the exception type.
void FileForType(oxd_report_record* record, int main_fd, int connection, const std::string& path,
                 const char* prefix, const char* suffix);

#endif  // OXU_CLIENT_NAMED_FILES_H_
