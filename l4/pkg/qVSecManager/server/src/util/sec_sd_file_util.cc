/*
 * Guards calls into the trusted file library and turns their results into simple codes. File
 * contents go through the qv_pf_ts_cp_ functions, while folders and rename_sd_path use the plain
 * ones, so names from the two families must not be mixed. NULL and empty paths are turned away
 * before the library is called, and functions that need a descriptor hold it in an Sd_fd.
 */
#include "sec_sd_file_util.h"

#include <qv_pf_ts_wrap_c.h>

#include "sec_log.h"

namespace {

constexpr char kModule[] = "sec_sd_file_util";

bool empty(const char *path) { return !path || !*path; }

// Closes an enciphered file's descriptor on every path.
struct Sd_fd {
  int fd;
  explicit Sd_fd(int f) : fd(f) {}
  ~Sd_fd() {
    if (fd >= 0) qv_pf_ts_cp_close(fd);
  }
};

// A count of the library's int calls; larger lengths cannot move whole.
bool fits(uint32_t len) { return len <= 0x7fffffffu; }

}  // namespace

int create_sd_dir(const char *path) {
  if (empty(path)) return 1;
  // A path already present counts as success and keeps its mode. Any other answer goes on to the
  // mkdir, whose result decides.
  if (qv_pf_ts_exist(path) == 1) return 0;
  int r = qv_pf_ts_mkdir(path, 0700);
  if (r != 0) SEC_LOG_ERR(kModule, "Failed to create dir %s , err:%d", path, qv_pf_ts_error());
  return r;
}

int delete_sd_dir(const char *path) {
  if (empty(path)) return 1;
  int r = qv_pf_ts_rmdir(path);
  if (r != 0) SEC_LOG_ERR(kModule, "Failed to delete dir %s , err:%d", path, qv_pf_ts_error());
  return r;
}

int rename_sd_path(const char *old_path, const char *new_path) {
  if (empty(old_path) || empty(new_path)) return -1;
  return qv_pf_ts_rename(old_path, new_path);
}

int rename_sd_file(const char *old_path, const char *new_path) {
  if (empty(old_path) || empty(new_path)) return -1;
  return qv_pf_ts_cp_rename(old_path, new_path);
}

int sd_file_exists(const char *path) {
  if (empty(path)) return 0;
  return qv_pf_ts_cp_exist(path);
}

int get_sd_file_size(const char *path) {
  if (empty(path)) return -1;
  Sd_fd f(qv_pf_ts_cp_open(path, F_O_RDONLY));
  if (f.fd < 0) {
    SEC_LOG_ERR(kModule, "open file failed, path: '%s',  err: %d", path, qv_pf_ts_error());
    return -2;
  }
  return qv_pf_ts_cp_size(f.fd);
}

int read_sd_file(const char *path, void *buf, uint32_t len) {
  if (empty(path) || !buf || !fits(len)) return 1;
  Sd_fd f(qv_pf_ts_cp_open(path, F_O_RDONLY));
  if (f.fd < 0) {
    SEC_LOG_ERR(kModule, "open file failed, path: '%s',  err: %d", path, qv_pf_ts_error());
    return 3;
  }
  int r = qv_pf_ts_cp_read(f.fd, buf, int(len));
  // Reading 100 bytes from a 20-byte file ends here with 7, so a caller should ask for no more
  // than the file holds.
  if (r < 0 || uint32_t(r) != len) {
    SEC_LOG_ERR(kModule, "read file failed, path: '%s',  err: %d", path, qv_pf_ts_error());
    return 7;
  }
  return 0;
}

int write_sd_file(const char *path, const void *buf, uint32_t len) {
  if (empty(path) || !buf || !fits(len)) return 1;
  // No truncation is requested: writing 10 bytes over a 20-byte file replaces the first 10 and
  // leaves the old last 10.
  Sd_fd f(qv_pf_ts_cp_open(path, F_O_RDWR | F_O_CREAT));
  if (f.fd < 0) {
    SEC_LOG_ERR(kModule, "open file failed, path: '%s',  err: %d", path, qv_pf_ts_error());
    return 3;
  }
  int r = qv_pf_ts_cp_write(f.fd, buf, int(len));
  if (r < 0 || uint32_t(r) != len) {
    SEC_LOG_ERR(kModule, "write file failed, path: '%s',err: %d", path, qv_pf_ts_error());
    return 8;
  }
  return 0;
}

int delete_sd_file(const char *path) {
  if (empty(path)) return 1;
  int e = qv_pf_ts_cp_exist(path);
  // Only a definite 0 skips the unlink; when the library cannot tell, the unlink is tried and its
  // result returned.
  if (e == 0) return 0;
  return qv_pf_ts_cp_unlink(path);
}
