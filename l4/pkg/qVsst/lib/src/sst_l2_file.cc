// File calls over the "sst_client" connection: each writes the command
// record into the shared buffer, sends request 64 and reads the result.
#include <algorithm>
#include <cstring>
#include <string>

#include "sst_l2_priv.h"

namespace {

constexpr int kEIO = 5;
constexpr int kENAMETOOLONG = 36;

struct Args {
  uint32_t a0 = 0, a1 = 0, a2 = 0;
};

// Writes the record and runs it. 0 with the server's record copied to *out
// (read once: the buffer is shared with the server), or the send's code.
// Word 1 starts as -1 and the handle as 0, so that a command the server
// leaves undone reads as failed.
int run(const sst::L2_buffer &b, uint32_t code, Args a, sst_l2_cmd *out) {
  sst_l2_cmd c{code, -1, 0, 0, {a.a0, a.a1, a.a2, 0}};
  if (code == SST_L2_OPENDIR) c.arg[2] = 0;
  std::memcpy(b.cmd, &c, sizeof c);
  int r = sst::l2_send();
  if (r != 0) {
    SST_ERR("send request failed,errno %#x.", r);
    // The command never reached the normal world: no errno of its own.
    sst_l2_set_error(kEIO);
    return r;
  }
  std::memcpy(out, b.cmd, sizeof *out);
  return 0;
}

// Copies up to two paths into the data area; their lengths into len.
bool put_paths(const sst::L2_buffer &b, const char *p1, const char *p2, uint32_t len[2]) {
  const char *paths[2] = {p1, p2};
  size_t at = 0;
  for (int i = 0; i < 2; ++i) {
    len[i] = 0;
    if (!paths[i]) continue;
    size_t n = strnlen(paths[i], SST_L2_PATH_MAX + 1);
    if (n > SST_L2_PATH_MAX || at + n > b.room) {
      SST_ERR("path too long, %#zx bytes.", n);
      sst_l2_set_error(kENAMETOOLONG);
      return false;
    }
    std::memcpy(b.data + at, paths[i], n);
    len[i] = uint32_t(n);
    at += n;
  }
  return true;
}

// A call with paths: holds a connection reference while it runs. fill
// turns the path lengths into the arguments. 0 with *out, or -1 (the send's
// negative code when keep_send_code).
template <typename Fill>
int path_call(uint32_t code, const char *p1, const char *p2, Fill fill, sst_l2_cmd *out, bool keep_send_code = false) {
  if (sst::l2_init() != 0) {
    SST_ERR("init l2 sst failed,errno %#x.", -1);
    sst_l2_set_error(kEIO);
    return -1;
  }
  sst::L2_buffer b = sst::l2_buffer();
  uint32_t len[2];
  int r = -1;
  if (b.cmd && put_paths(b, p1, p2, len)) {
    r = run(b, code, fill(len), out);
    if (r != 0 && !keep_send_code) r = -1;
  }
  if (r != 0) sst::l2_uninit();
  return r;
}

// A call on a descriptor or handle. 0 with *out, or -1.
int fd_call(uint32_t code, Args a, sst_l2_cmd *out) {
  sst::L2_buffer b = sst::l2_buffer();
  if (!b.cmd) return -1;
  return run(b, code, a, out) == 0 ? 0 : -1;
}

// The server's result; a failure (fails) sets the library error.
int outcome(const sst_l2_cmd &c, bool fails, const char *msg) {
  if (fails) {
    SST_ERR("%s failed,errno %#x.", msg, c.err);
    sst_l2_set_error(c.err);
  }
  return c.result;
}

// Paths of one call: the connection reference ends with it.
int finish_path_call(const sst_l2_cmd &c, bool fails, const char *msg) {
  int r = outcome(c, fails, msg);
  sst::l2_uninit();
  return r;
}

// Commands 66 and 67 in chunks that fit the buffer.
int transfer(int fd, uint8_t *in, const uint8_t *out_data, uint32_t count) {
  if (count == 0) return 0;
  sst::L2_buffer b = sst::l2_buffer();
  if (!b.cmd) return -1;
  uint32_t max = uint32_t(std::min<size_t>(SST_L2_MAX_IO, b.room));
  uint32_t done = 0;
  bool write = out_data != nullptr;
  while (done < count) {
    uint32_t chunk = std::min(max, count - done);
    if (write) std::memcpy(b.data, out_data + done, chunk);
    sst_l2_cmd c;
    // A server that cannot be reached is a failure, not an end of file;
    // bytes moved before it are reported.
    if (run(b, write ? SST_L2_WRITE : SST_L2_READ, {uint32_t(fd), chunk, 0}, &c) != 0) return done ? int(done) : -1;
    if (c.result < 0) return outcome(c, true, write ? "write l2 file" : "read l2 file");
    uint32_t moved = std::min(uint32_t(c.result), chunk);
    if (!write) std::memcpy(in + done, b.data, moved);
    done += moved;
    if (moved < chunk) break;
  }
  return int(done);
}

}  // namespace

extern "C" {

int sst_l2_fopen(const char *path, int flags, int mode) {
  if (!path) return -1;
  sst_l2_cmd c;
  if (path_call(SST_L2_FOPEN, path, nullptr, [&](uint32_t const *l) { return Args{uint32_t(flags), uint32_t(mode), l[0]}; }, &c))
    return -1;
  if (c.result < 0) {
    SST_ERR("open file %s failed,errno %#x.", path, c.err);
    sst_l2_set_error(c.err);
    sst::l2_uninit();
    return c.result;
  }
  return c.result;  // the open file keeps its reference
}

int sst_l2_unlink(const char *path) {
  if (!path) return -1;
  sst_l2_cmd c;
  if (path_call(SST_L2_UNLINK, path, nullptr, [](uint32_t const *l) { return Args{l[0]}; }, &c)) return -1;
  return finish_path_call(c, c.result != 0, ("unlink file " + std::string(path)).c_str());
}

int sst_l2_rename(const char *from, const char *to) {
  if (!from || !to) return -1;
  sst_l2_cmd c;
  if (path_call(SST_L2_RENAME, from, to, [](uint32_t const *l) { return Args{l[0], l[1]}; }, &c)) return -1;
  return finish_path_call(c, c.result != 0, ("rename file from " + std::string(from) + " to " + to).c_str());
}

int sst_l2_copy(const char *from, const char *to) {
  if (!from || !to) return -1;
  sst_l2_cmd c;
  if (path_call(SST_L2_COPY, from, to, [](uint32_t const *l) { return Args{l[0], l[1]}; }, &c)) return -1;
  return finish_path_call(c, c.result != 0, ("copy file from " + std::string(from) + " to " + to).c_str());
}

int sst_l2_mkdir(const char *path, int mode) {
  if (!path) return -1;
  sst_l2_cmd c;
  if (path_call(SST_L2_MKDIR, path, nullptr, [&](uint32_t const *l) { return Args{uint32_t(mode), l[0]}; }, &c))
    return -1;
  return finish_path_call(c, c.result < 0, ("mkdir " + std::string(path)).c_str());
}

int sst_l2_rmdir(const char *path) {
  if (!path) return -1;
  sst_l2_cmd c;
  if (path_call(SST_L2_RMDIR, path, nullptr, [](uint32_t const *l) { return Args{l[0]}; }, &c)) return -1;
  return finish_path_call(c, c.result < 0, ("rmdir " + std::string(path)).c_str());
}

uint64_t sst_l2_opendir(const char *path) {
  if (!path) return ~uint64_t(0);
  sst_l2_cmd c;
  if (path_call(SST_L2_OPENDIR, path, nullptr, [](uint32_t const *l) { return Args{l[0]}; }, &c)) return 0;
  uint64_t handle = uint64_t(c.arg[3]) << 32 | c.arg[2];
  if (handle == 0) {
    SST_ERR("open dir %s failed,errno %#x.", path, c.err);
    sst_l2_set_error(c.err);
    sst::l2_uninit();
  }
  return handle;  // the open directory keeps its reference
}

int sst_l2_get_proinfo_path(char *buf) {
  if (!buf) return -1;
  sst_l2_cmd c;
  int r = path_call(SST_L2_PROINFO_PATH, nullptr, nullptr, [](uint32_t const *) { return Args{}; }, &c, true);
  if (r != 0) return r;
  if (c.result < 0) return finish_path_call(c, true, "get proinfo path");
  if (c.result > SST_L2_PATH_MAX) {
    SST_ERR("get proinfo path answered %#x bytes.", c.result);
    sst::l2_uninit();
    return -1;
  }
  std::memcpy(buf, sst::l2_buffer().data, size_t(c.result));
  buf[c.result] = '\0';
  return finish_path_call(c, false, "");
}

int sst_l2_read(int fd, void *buf, uint32_t count) {
  if (!buf) return -1;
  return transfer(fd, static_cast<uint8_t *>(buf), nullptr, count);
}

int sst_l2_write(int fd, const void *data, uint32_t count) {
  if (!data) return -1;
  return transfer(fd, nullptr, static_cast<const uint8_t *>(data), count);
}

int sst_l2_lseek(int fd, int32_t offset, int whence) {
  sst_l2_cmd c;
  if (fd_call(SST_L2_LSEEK, {uint32_t(fd), uint32_t(offset), uint32_t(whence)}, &c)) return -1;
  return outcome(c, c.result < 0, "seek l2 file");
}

int sst_l2_tell(int fd) {
  sst_l2_cmd c;
  if (fd_call(SST_L2_TELL, {uint32_t(fd)}, &c)) return -1;
  return outcome(c, c.result < 0, "tell l2 file");
}

int sst_l2_size(int fd) {
  sst_l2_cmd c;
  if (fd_call(SST_L2_SIZE, {uint32_t(fd)}, &c)) return -1;
  return outcome(c, c.result < 0, "size l2 file");
}

int sst_l2_getflag(int fd) {
  sst_l2_cmd c;
  if (fd_call(SST_L2_GETFLAG, {uint32_t(fd)}, &c)) return -1;
  return outcome(c, c.result < 0, "get file flag");
}

int sst_l2_truncate(int fd, uint32_t length) {
  sst_l2_cmd c;
  if (fd_call(SST_L2_TRUNCATE, {uint32_t(fd), length}, &c)) return -1;
  return outcome(c, c.result != 0, "truncate file");
}

int sst_l2_close(int fd) {
  sst_l2_cmd c;
  if (fd_call(SST_L2_CLOSE, {uint32_t(fd)}, &c)) return -1;
  int r = outcome(c, c.result < 0, "close file");
  if (r >= 0) sst::l2_uninit();  // a failed close keeps the file's reference
  return r;
}

int sst_l2_readdir(uint32_t handle_lo, uint32_t handle_hi, uint32_t count, void *buf) {
  if (!buf) return -1;
  sst::L2_buffer b = sst::l2_buffer();
  if (!b.cmd) return -1;
  uint32_t fits = uint32_t(b.room / SST_L2_DIRENT_SIZE);
  if (count > fits) count = fits;
  sst_l2_cmd c;
  if (run(b, SST_L2_READDIR, {handle_lo, handle_hi, count}, &c) != 0) return -1;
  if (c.result < 0) return outcome(c, true, "read dir");
  if (uint32_t(c.result) > count) {
    SST_ERR("read dir answered %#x entries of %#x.", c.result, count);
    return -1;
  }
  std::memcpy(buf, b.data, size_t(c.result) * SST_L2_DIRENT_SIZE);
  return c.result;
}

int sst_l2_closedir(uint32_t handle_lo, uint32_t handle_hi) {
  sst_l2_cmd c;
  if (fd_call(SST_L2_CLOSEDIR, {handle_lo, handle_hi}, &c)) return -1;
  int r = outcome(c, c.result != 0, "close dir");
  sst::l2_uninit();  // the server answered: the directory's reference ends
  return r;
}

}  // extern "C"
