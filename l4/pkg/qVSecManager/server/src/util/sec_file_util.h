// File utilities of the security manager: normal-world files through the
// gate's file service (libvfs) and files of the task's boot ROM file system
// (the C library, paths such as "rom/..."). Each is one plain call that
// logs its failure and returns a code.
#ifndef QV_SEC_FILE_UTIL_H
#define QV_SEC_FILE_UTIL_H

#include <l4/re/c/dataspace.h>
#include <stdint.h>

// Normal-world files.
int write_vfs_file(const char *path, const void *buf, uint32_t len);  // 0; 1; 3; 8
int read_vfs_file(const char *path, void *buf, uint32_t len);         // 0; 1; 3; 7
int delete_vfs_file(const char *path);                                // 0; 1; 5
int vfs_file_exists(const char *path);                                // 1 or 0
int get_vfs_file_size(const char *path);  // the size; -1; -2; a negative size
int create_vfs_dir(const char *path);     // 0; 1; 6
// The whole file in a new dataspace of exactly its length, which *len
// receives: 0; 1; 3 when it does not open; -1 otherwise, and for a file
// above the size limit (setting QV_SECMGR_FILE_DS_LIMIT, bytes, default
// 64 MiB), refused before anything is allocated. The caller frees the
// dataspace with free_memory.
int read_vfs_file_ds(const char *path, l4re_ds_t *ds, uint32_t *len);
int vfs_ioctl(const char *path, int cmd, void *arg);  // the ioctl's result; 1; 3; 4

// Boot ROM files.
int get_rom_file_size(const char *path);                       // the size; -1; -2
int read_rom_file(const char *path, void *buf, uint32_t len);  // 0; 1; 3; 7
int read_rom_file_ds(const char *path, l4re_ds_t *ds, uint32_t *len);  // as read_vfs_file_ds

// The size limit of the *_ds reads, from the setting.
uint32_t sec_file_ds_limit();

#endif
