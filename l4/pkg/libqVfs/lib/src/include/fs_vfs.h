/* libqVfs core layer: descriptor and path operations on the files of the
 * task's "sst_client" storage partition, over lib_sst_client. Results are a
 * count, position or size (at least 0) on success, -1 on failure with a
 * Linux errno number in the library error (f_error). A negative descriptor
 * is refused with 9 before any request. A path beginning "/L2/" is used
 * without those four characters. The library takes no lock. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Open flags (Linux ARM values). */
enum {
  F_O_RDONLY = 0,
  F_O_WRONLY = 1,
  F_O_RDWR = 2,
  F_O_CREAT = 0x40,
  F_O_TRUNC = 0x200,
  F_O_APPEND = 0x400,
};
/* Permission of a file made by f_open (octal 0660). */
#define F_DEFAULT_PERMISSION 0660

int f_error(void);
int f_set_error(int err);
void f_clearerr(void);

int f_open(const char *path, int flags);
int f_open_with_mode(const char *path, int flags, int mode);
int f_read(int fd, void *buf, int count);
int f_write(int fd, const void *buf, int count);
int f_lseek(int fd, int offset, int whence);
int f_tell(int fd);
int f_close(int fd);
int f_size(int fd);
/* 1 at or past the end, 0 before it, -1 when the position is unknown. */
int f_eof(int fd);
int f_rename(const char *old_path, const char *new_path);
int f_copy(const char *src, const char *dst);
int f_unlink(const char *path);
int f_truncate(int fd, int length);
/* 1 the file opens, 0 it does not exist (ENOENT), -1 any other failure
 * (library error set): an unknown answer never reads as "missing". */
int f_exist(const char *path);
int f_mkdir(const char *path, int mode);
int f_rmdir(const char *path);
int f_move(int fd, int offset);
int f_cut(int fd);
int f_is_append(int fd);
int f_stat(const char *path, void *st);
/* A 64-bit handle; 0 when the server refused, all ones for a NULL path. */
uint64_t f_opendir(const char *path);
int f_readdir(uint32_t handle_lo, uint32_t handle_hi, uint32_t count, void *buf);
int f_closedir(uint32_t handle_lo, uint32_t handle_hi);
/* buf holds at least 257 bytes. */
int f_get_proinfo_path(char *buf);

#ifdef __cplusplus
}
#endif
