// The trusted applications' file API: qv_pf_ts_* and qv_pf_ts_cp_* forward
// to the core and enciphered operations; wrap_* copy the library error
// into errno after a failure.
#include "qv_pf_ts_wrap_c.h"

#include <errno.h>

#include "vfs_log.h"

// Connects the public names to the layers below without adding checks or state of its own. The two
// qv_pf_ts sets hand arguments and results through unchanged. The wrap calls pass their result
// through with_errno, which acts only on a negative value, and wrap_fopen does the like for a null
// handle. Three wrap calls have nothing beneath them and always fail.
#define ERR(fmt, ...) VFS_ERR("qv_pf_ts_wrap_c", fmt, ##__VA_ARGS__)

namespace {

// The argument is evaluated before the body runs, so f_error is read right after the operation
// that failed. Zero and positive results leave errno as it was, so a caller must look at the
// result before trusting errno.
int with_errno(int r) {
  if (r < 0) errno = f_error();
  return r;
}

}  // namespace

extern "C" {

int qv_pf_ts_error(void) { return f_error(); }
int qv_pf_ts_open(const char *path, int flags) { return f_open(path, flags); }
int qv_pf_ts_read(int fd, void *buf, int count) { return f_read(fd, buf, count); }
int qv_pf_ts_write(int fd, const void *buf, int count) { return f_write(fd, buf, count); }
int qv_pf_ts_lseek(int fd, int offset, int whence) { return f_lseek(fd, offset, whence); }
int qv_pf_ts_tell(int fd) { return f_tell(fd); }
int qv_pf_ts_close(int fd) { return f_close(fd); }
int qv_pf_ts_size(int fd) { return f_size(fd); }
int qv_pf_ts_eof(int fd) { return f_eof(fd); }
int qv_pf_ts_rename(const char *old_path, const char *new_path) { return f_rename(old_path, new_path); }
int qv_pf_ts_unlink(const char *path) { return f_unlink(path); }
int qv_pf_ts_truncate(int fd, int length) { return f_truncate(fd, length); }
int qv_pf_ts_exist(const char *path) { return f_exist(path); }
int qv_pf_ts_mkdir(const char *path, int mode) { return f_mkdir(path, mode); }
int qv_pf_ts_rmdir(const char *path) { return f_rmdir(path); }

// Callers of the enciphered set ask here after a failure; the forwards themselves copy nothing
// into errno.
int qv_pf_ts_cp_error(void) { return fc_error(); }
int qv_pf_ts_cp_open(const char *path, int flags) { return fc_open(path, flags); }
int qv_pf_ts_cp_read(int fd, void *buf, int count) { return fc_read(fd, buf, count); }
int qv_pf_ts_cp_write(int fd, const void *buf, int count) { return fc_write(fd, buf, count); }
int qv_pf_ts_cp_lseek(int fd, int offset, int whence) { return fc_lseek(fd, offset, whence); }
int qv_pf_ts_cp_tell(int fd) { return fc_tell(fd); }
int qv_pf_ts_cp_close(int fd) { return fc_close(fd); }
int qv_pf_ts_cp_size(int fd) { return fc_size(fd); }
int qv_pf_ts_cp_eof(int fd) { return fc_eof(fd); }
int qv_pf_ts_cp_rename(const char *old_path, const char *new_path) { return fc_rename(old_path, new_path); }
int qv_pf_ts_cp_unlink(const char *path) { return fc_unlink(path); }
int qv_pf_ts_cp_truncate(int fd, int length) { return fc_truncate(fd, length); }
int qv_pf_ts_cp_exist(const char *path) { return fc_exist(path); }

int wrap_open(const char *path, int flags) { return with_errno(f_open(path, flags)); }
// The flags combine to 0x241: write only, create if absent, empty if present. The caller's mode is
// passed on, whereas wrap_open goes through f_open and its fixed 0660.
int wrap_creat(const char *path, int mode) {
  return with_errno(f_open_with_mode(path, F_O_WRONLY | F_O_CREAT | F_O_TRUNC, mode));
}
int wrap_close(int fd) { return with_errno(f_close(fd)); }
int wrap_read(int fd, void *buf, int count) { return with_errno(f_read(fd, buf, count)); }
int wrap_write(int fd, const void *buf, int count) { return with_errno(f_write(fd, buf, count)); }
int wrap_lseek(int fd, int offset, int whence) { return with_errno(f_lseek(fd, offset, whence)); }
// Goes to f_unlink alone and, unlike the C library's remove, does not turn to rmdir for a folder.
int wrap_remove(const char *path) { return with_errno(f_unlink(path)); }
int wrap_mkdir(const char *path, int mode) { return with_errno(f_mkdir(path, mode)); }

// A handle has no negative value for with_errno to test, so null is the failure mark and errno is
// set here by hand.
F_FILE *wrap_fopen(const char *path, const char *mode) {
  F_FILE *h = f_fopen(path, mode);
  // A bad mode leaves its own errno; a refused open the library error.
  if (!h && mode && (mode[0] == 'r' || mode[0] == 'w' || mode[0] == 'a')) errno = f_error();
  return h;
}
int wrap_fclose(F_FILE *h) { return with_errno(f_fclose(h)); }
int wrap_fread(void *buf, size_t size, size_t count, F_FILE *h) { return with_errno(f_fread(buf, size, count, h)); }
int wrap_fwrite(const void *buf, size_t size, size_t count, F_FILE *h) {
  return with_errno(f_fwrite(buf, size, count, h));
}
int wrap_fseek(F_FILE *h, int offset, int whence) { return with_errno(f_fseek(h, offset, whence)); }
int wrap_fgetc(F_FILE *h) { return with_errno(f_fgetc(h)); }
// Position 0 is a valid answer and leaves errno alone; only a negative one counts as failure.
int wrap_ftell(F_FILE *h) { return with_errno(f_ftell(h)); }

int wrap_access(const char *, int) {
  ERR("access function is NOT implemented.");
  // Set after the message is logged, so that nothing the logging does to errno can replace the
  // value the caller sees.
  errno = ENOSYS;
  return -1;
}

void *wrap_opendir(const char *) {
  ERR("opendir function is NOT implemented.");
  errno = ENOSYS;
  return nullptr;
}

// The argument is ignored: wrap_opendir never returns anything but null, so no handle exists to be
// closed.
int wrap_closedir(void *) {
  ERR("closedir function is NOT implemented.");
  errno = ENOSYS;
  return -1;
}

}  // extern "C"
