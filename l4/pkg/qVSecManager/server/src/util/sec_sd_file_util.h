// Enciphered files of the security manager's own storage partition,
// through the trusted file library (libqVfs); folders stay plain. Each is
// one plain call that logs its failure and returns a code.
#ifndef QV_SEC_SD_FILE_UTIL_H
#define QV_SEC_SD_FILE_UTIL_H

#include <stdint.h>

int create_sd_dir(const char *path);  // 0; 1 NULL or empty; the make result
int delete_sd_dir(const char *path);  // 0; 1; the remove result
// Renames: the library's result; -1 for a NULL or empty path.
int rename_sd_path(const char *old_path, const char *new_path);  // names as given
int rename_sd_file(const char *old_path, const char *new_path);  // enciphered names
// 1 exists; 0 missing, or a NULL or empty path; -1 when the library could
// not tell (see f_exist).
int sd_file_exists(const char *path);
int get_sd_file_size(const char *path);  // the size; -1; -2 open failed
int read_sd_file(const char *path, void *buf, uint32_t len);         // 0; 1; 3; 7
int write_sd_file(const char *path, const void *buf, uint32_t len);  // 0; 1; 3; 8
// The unlink's result; 0 when the file does not exist; 1 NULL or empty.
int delete_sd_file(const char *path);

#endif
