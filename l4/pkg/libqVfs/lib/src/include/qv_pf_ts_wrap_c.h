/* libqVfs file API of trusted applications: qv_pf_ts_* on plain files,
 * qv_pf_ts_cp_* on enciphered files (each a forward to one f_* or fc_*
 * operation), and POSIX-like wrap_* that copy the library error into errno
 * after a failure. */
#pragma once

#include <stddef.h>

#include "f_file_cipher.h"
#include "f_fs.h"
#include "fs_vfs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares three sets of calls over the same storage. The plain and the enciphered set report
   failure by their result and leave the reason to their error call, while the wrap set also puts
   it in errno. Descriptors are plain integers that do not record which set opened them, so the
   caller must keep using the matching set. */
int qv_pf_ts_error(void);
int qv_pf_ts_open(const char *path, int flags);
int qv_pf_ts_read(int fd, void *buf, int count);
int qv_pf_ts_write(int fd, const void *buf, int count);
int qv_pf_ts_lseek(int fd, int offset, int whence);
int qv_pf_ts_tell(int fd);
int qv_pf_ts_close(int fd);
int qv_pf_ts_size(int fd);
int qv_pf_ts_eof(int fd);
int qv_pf_ts_rename(const char *old_path, const char *new_path);
int qv_pf_ts_unlink(const char *path);
int qv_pf_ts_truncate(int fd, int length);
int qv_pf_ts_exist(const char *path);
int qv_pf_ts_mkdir(const char *path, int mode);
int qv_pf_ts_rmdir(const char *path);

/* Data written through this set has to be read through it too, since the plain set returns the
   stored, enciphered bytes. It has no folder calls: folder names are stored plain, so
   qv_pf_ts_mkdir and qv_pf_ts_rmdir serve both. */
int qv_pf_ts_cp_error(void);
int qv_pf_ts_cp_open(const char *path, int flags);
int qv_pf_ts_cp_read(int fd, void *buf, int count);
int qv_pf_ts_cp_write(int fd, const void *buf, int count);
int qv_pf_ts_cp_lseek(int fd, int offset, int whence);
int qv_pf_ts_cp_tell(int fd);
int qv_pf_ts_cp_close(int fd);
int qv_pf_ts_cp_size(int fd);
int qv_pf_ts_cp_eof(int fd);
int qv_pf_ts_cp_rename(const char *old_path, const char *new_path);
int qv_pf_ts_cp_unlink(const char *path);
int qv_pf_ts_cp_truncate(int fd, int length);
int qv_pf_ts_cp_exist(const char *path);

int wrap_open(const char *path, int flags);
int wrap_creat(const char *path, int mode);
int wrap_close(int fd);
int wrap_read(int fd, void *buf, int count);
int wrap_write(int fd, const void *buf, int count);
int wrap_lseek(int fd, int offset, int whence);
int wrap_remove(const char *path);
int wrap_mkdir(const char *path, int mode);
F_FILE *wrap_fopen(const char *path, const char *mode);
int wrap_fclose(F_FILE *h);
/* The result counts bytes, unlike the C library's fread: 3 items of 4 bytes read in full give 12. */
int wrap_fread(void *buf, size_t size, size_t count, F_FILE *h);
int wrap_fwrite(const void *buf, size_t size, size_t count, F_FILE *h);
int wrap_fseek(F_FILE *h, int offset, int whence);
int wrap_fgetc(F_FILE *h);
int wrap_ftell(F_FILE *h);
/* Not implemented: errno 38 (ENOSYS) and -1 / NULL. */
int wrap_access(const char *path, int mode);
void *wrap_opendir(const char *path);
int wrap_closedir(void *dir);

#ifdef __cplusplus
}
#endif
