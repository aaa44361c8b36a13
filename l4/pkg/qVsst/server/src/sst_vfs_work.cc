// The file commands 65-82 on the normal world's file system. The record is
// copied out of the shared buffer before it is checked, so the client cannot
// change it under the server; only the results are written back.
#include "sst_vfs_work.h"

#include <orlo_vfs.h>
#include <sst_l2_cmd.h>

#include <cstring>

#include "sst_nw_call.h"
#include "sst_server_log.h"

namespace sst {

namespace {

constexpr char kVfsRoot[] = "/data/vendor/vsk/";
// Bytes behind the record in the shared buffer; paths, file data and directory entries lie there.
constexpr size_t kDataRoom = SST_FILE_SHM_SIZE - sizeof(sst_l2_cmd);

// Carries one command through the helpers. Decisions are made on cmd, the private copy, while
// results go to the record in shm. The label is kept so that the connection can be looked up again
// each time the lock is taken.
struct Work {
  Server_state &s;
  l4_umword_t label;
  std::string name;  // the partition's
  uint8_t *shm;
  sst_l2_cmd cmd;  // the client's record, as it was read
};

// Commands that name files by path and go through path_command. The others work on a handle the
// session already has, apart from SST_L2_PROINFO_PATH, which needs neither.
bool is_path_command(uint32_t code) {
  switch (code) {
    case SST_L2_FOPEN:
    case SST_L2_UNLINK:
    case SST_L2_RENAME:
    case SST_L2_COPY:
    case SST_L2_MKDIR:
    case SST_L2_RMDIR:
    case SST_L2_OPENDIR:
      return true;
    default:
      return false;
  }
}

// Word 1 and word 2 of the record.
void answer(Work &w, int32_t result, int32_t err) {
  auto *c = reinterpret_cast<sst_l2_cmd *>(w.shm);
  c->result = result;
  c->err = err;
}

// The value is narrowed to the 32-bit result word, which is why a 64-bit directory handle is
// returned in the argument words instead.
template <typename T>
void answer(Work &w, Nw_outcome<T> const &o) {
  answer(w, int32_t(o.value), o.err);
}

// The partition's own directory; false when it is missing and cannot be
// made.
bool make_root(std::string const &name) {
  std::string root = kVfsRoot + name;
  // Opening the directory is the test for its existence; the descriptor is closed again at once,
  // and mkdir is tried only when the open fails.
  int fd = nw_call([&] { return ORLO_VFS_open(root.c_str(), 0, 0); }, nw_negative).value;
  if (fd >= 0) {
    nw_call([&] { return ORLO_VFS_close(fd); }, nw_nonzero);
    return true;
  }
  auto made = nw_call([&] { return ORLO_VFS_mkdir(root.c_str(), 0700); }, nw_negative);
  if (made.value == 0) return true;
  SST_ERR("create vfs %s directory failed,errno %#x.", root.c_str(), made.err);
  return false;
}

// The paths of a command: one, or two (rename, copy) behind each other.
int paths_of(Work &w, std::string *p1, std::string *p2) {
  uint32_t const *a = w.cmd.arg;
  uint32_t len1 = 0, len2 = 0;
  bool two = w.cmd.code == SST_L2_RENAME || w.cmd.code == SST_L2_COPY;
  // The length of the first path sits behind the command's other arguments: word 2 for open (after
  // flags and mode), word 1 for mkdir (after the mode), word 0 for the rest. Rename and copy have
  // the second length in word 1.
  switch (w.cmd.code) {
    case SST_L2_FOPEN: len1 = a[2]; break;
    case SST_L2_MKDIR: len1 = a[1]; break;
    default: len1 = a[0]; break;
  }
  if (two) len2 = a[1];
  // Limiting each length first also bounds their sum to the size of the local copy below.
  if (len1 > SST_L2_PATH_MAX || len2 > SST_L2_PATH_MAX) return kENAMETOOLONG;
  if (size_t(len1) + len2 > kDataRoom) return kEINVAL;
  uint8_t const *data = w.shm + sizeof(sst_l2_cmd);
  // Copied before they are checked: the client shares the buffer.
  uint8_t copy[2 * SST_L2_PATH_MAX];
  std::memcpy(copy, data, len1 + len2);
  int r = partition_path(w.name.c_str(), copy, len1, p1);
  // The second path starts right behind the first, with no separator: with lengths 3 and 4 the
  // paths are bytes 0-2 and 3-6.
  if (r == 0 && two) r = partition_path(w.name.c_str(), copy + len1, len2, p2);
  return r;
}

// Under the lock: whether the open session owns fd / directory handle h.
bool owns_fd(Work &w, int fd) {
  // The descriptor number comes from the client, so it counts only if this session opened it. A
  // label that no longer finds a connection owns nothing.
  std::lock_guard<std::mutex> g(w.s.lock);
  Connection *c = w.s.by_pipe_label(w.label);
  return c && c->fds.count(fd);
}

bool owns_dir(Work &w, int64_t h) {
  std::lock_guard<std::mutex> g(w.s.lock);
  Connection *c = w.s.by_pipe_label(w.label);
  return c && c->dirs.count(h);
}

template <typename F>
void with_connection(Work &w, F f) {
  // The lock is not held during normal-world calls, so the connection is looked up afresh; f does
  // not run when the label finds none. f itself runs under the lock and must not take it again.
  std::lock_guard<std::mutex> g(w.s.lock);
  if (Connection *c = w.s.by_pipe_label(w.label)) f(*c);
}

// Checks the paths first, then makes sure the partition's directory exists, and only then calls
// the file system. A refused path is answered with -1 and the errno, without any normal-world
// call.
void path_command(Work &w) {
  std::string p1, p2;
  if (int e = paths_of(w, &p1, &p2)) {
    answer(w, -1, e);
    return;
  }
  if (!make_root(w.name)) {
    // The command is not carried out; word 1 stays as the client wrote it.
    reinterpret_cast<sst_l2_cmd *>(w.shm)->err = 0;
    return;
  }
  uint32_t const *a = w.cmd.arg;
  Nw_outcome<int> o{-1, 0};
  switch (w.cmd.code) {
    case SST_L2_FOPEN:
      o = nw_call([&] { return ORLO_VFS_open(p1.c_str(), int(a[0]), int(a[1])); }, nw_negative);
      // Enters the descriptor in the session's set, without which owns_fd would refuse every later
      // command on it.
      if (o.value >= 0) with_connection(w, [&](Connection &c) { c.fds.insert(o.value); });
      break;
    case SST_L2_UNLINK: o = nw_call([&] { return ORLO_VFS_unlink(p1.c_str()); }, nw_nonzero); break;
    case SST_L2_RENAME: o = nw_call([&] { return ORLO_VFS_rename(p1.c_str(), p2.c_str()); }, nw_nonzero); break;
    case SST_L2_COPY: o = nw_call([&] { return ORLO_VFS_copy(p1.c_str(), p2.c_str()); }, nw_nonzero); break;
    case SST_L2_MKDIR: o = nw_call([&] { return ORLO_VFS_mkdir(p1.c_str(), int(a[0])); }, nw_negative); break;
    case SST_L2_RMDIR: o = nw_call([&] { return ORLO_VFS_rmdir(p1.c_str()); }, nw_negative); break;
    case SST_L2_OPENDIR: {
      // Handles are 64-bit and 0 is no valid one, so the failure test differs from that for
      // descriptors.
      auto opened = nw_call([&] { return ORLO_VFS_opendir(p1.c_str()); }, [](int64_t h) { return h <= 0; });
      int64_t h = opened.value;
      auto *c = reinterpret_cast<sst_l2_cmd *>(w.shm);
      if (h <= 0) {
        c->arg[2] = c->arg[3] = 0;
        answer(w, -1, opened.err);
        return;
      }
      with_connection(w, [&](Connection &conn) { conn.dirs.insert(h); });
      // The handle goes out as two words, low half first: 0x123456789 becomes 0x23456789 in word 2
      // and 1 in word 3. The client passes them back as words 0 and 1, where dir_command joins
      // them.
      c->arg[2] = uint32_t(uint64_t(h));
      c->arg[3] = uint32_t(uint64_t(h) >> 32);
      answer(w, 0, 0);
      return;
    }
  }
  answer(w, o);
}

// Commands on a descriptor the session opened.
void fd_command(Work &w) {
  uint32_t const *a = w.cmd.arg;
  int fd = int(a[0]);
  if (!owns_fd(w, fd)) {
    answer(w, -1, kEBADF);
    return;
  }
  uint8_t *data = w.shm + sizeof(sst_l2_cmd);
  // Word 1 is a length for read and write, the new size for truncate and the offset for lseek. As
  // it is signed, an offset of 0xffffffff means -1.
  int32_t const n = int32_t(a[1]);
  Nw_outcome<int> o{-1, 0};
  switch (w.cmd.code) {
    case SST_L2_READ:
    case SST_L2_WRITE:
      // Has to come before the call, since data moves directly between the file and the shared
      // buffer with n taken as it is.
      if (a[1] > SST_L2_MAX_IO) {
        answer(w, -1, kEINVAL);
        return;
      }
      if (w.cmd.code == SST_L2_READ)
        o = nw_call([&] { return ORLO_VFS_read(fd, data, n); }, nw_negative);
      else
        o = nw_call([&] { return ORLO_VFS_write(fd, data, n); }, nw_negative);
      break;
    case SST_L2_CLOSE:
      o = nw_call([&] { return ORLO_VFS_close(fd); }, nw_nonzero);
      // The file client drops its record whatever the answer: so does the session.
      with_connection(w, [&](Connection &c) { c.fds.erase(fd); });
      break;
    case SST_L2_TRUNCATE: o = nw_call([&] { return ORLO_VFS_ftruncate(fd, n); }, nw_nonzero); break;
    case SST_L2_LSEEK: o = nw_call([&] { return ORLO_VFS_lseek(fd, n, int(a[2])); }, nw_negative); break;
    case SST_L2_TELL: o = nw_call([&] { return ORLO_VFS_tell(fd); }, nw_negative); break;
    case SST_L2_SIZE: o = nw_call([&] { return ORLO_VFS_size(fd); }, nw_negative); break;
    case SST_L2_GETFLAG: o = nw_call([&] { return ORLO_VFS_get_flags(fd); }, nw_negative); break;
  }
  answer(w, o);
}

// Commands on a directory handle the session opened.
void dir_command(Work &w) {
  uint32_t const *a = w.cmd.arg;
  // Joins the halves that SST_L2_OPENDIR handed out: words 0x23456789 and 1 give 0x123456789.
  int64_t h = int64_t(uint64_t(a[1]) << 32 | a[0]);
  if (!owns_dir(w, h)) {
    answer(w, -1, kEBADF);
    return;
  }
  if (w.cmd.code == SST_L2_READDIR) {
    // The entries are written straight into the data area, so their number is limited to what fits
    // there.
    if (a[2] > kMaxDirEntries) {
      answer(w, -1, kEINVAL);
      return;
    }
    answer(w, nw_call([&] { return ORLO_VFS_readdir(h, int(a[2]), w.shm + sizeof(sst_l2_cmd)); }, nw_negative));
    return;
  }
  auto closed = nw_call([&] { return ORLO_VFS_closedir(h); }, nw_nonzero);
  // The handle leaves the session even if the close failed, as descriptors do in fd_command.
  with_connection(w, [&](Connection &c) { c.dirs.erase(h); });
  answer(w, closed);
}

}  // namespace

// On any refusal *out keeps its old value. An empty path is accepted and gives the partition's
// directory with a slash at the end.
int partition_path(char const *partition, uint8_t const *data, size_t len, std::string *out) {
  if (len > SST_L2_PATH_MAX) return kENAMETOOLONG;
  // The result is later passed on as a C string, which would end at an embedded NUL and so name
  // another file than the one checked here.
  if (std::memchr(data, '\0', len)) return kEINVAL;
  std::string rel(reinterpret_cast<char const *>(data), len);
  // No component may climb out of the partition.
  for (size_t at = 0; at <= rel.size();) {
    // Looks at one component per round. For "a/../b" the first round sees "a" and the second, from
    // 2 to 4, sees ".." and refuses; names such as "..." or "a..b" pass. After the last component,
    // at becomes size + 1 and the loop ends.
    size_t end = rel.find('/', at);
    if (end == std::string::npos) end = rel.size();
    if (rel.compare(at, end - at, "..") == 0 && end - at == 2) return kEINVAL;
    at = end + 1;
  }
  std::string full = std::string(kVfsRoot) + partition + "/" + rel;
  // The prefix counts too: with an 8-character partition name it takes 17 + 8 + 1 = 26 characters,
  // so a path within the first limit can still be refused here.
  if (full.size() > SST_L2_PATH_MAX) return kENAMETOOLONG;
  *out = full;
  return 0;
}

int32_t do_vfs_work(Server_state &s, l4_umword_t label) {
  Work w{s, label, {}, nullptr, {}};
  {
    // Held only while name and buffer address are taken. The helpers lock the same mutex, which is
    // not recursive, and the slow normal-world calls should not block other users of the state.
    std::lock_guard<std::mutex> g(s.lock);
    Connection *c = s.by_pipe_label(label);
    if (!c || !c->shm || c->shm_size < SST_FILE_SHM_SIZE) {
      SST_ERR("found the capability failed.");
      return -2;
    }
    // The name may fill the whole field without a closing NUL, hence the bounded length.
    w.name.assign(c->rec.name, strnlen(c->rec.name, kNameSize));
    w.shm = c->shm;
  }
  std::memcpy(&w.cmd, w.shm, sizeof w.cmd);
  uint32_t code = w.cmd.code;
  if (is_path_command(code)) {
    path_command(w);
    return 0;
  }
  switch (code) {
    case SST_L2_READ:
    case SST_L2_WRITE:
    case SST_L2_CLOSE:
    case SST_L2_TRUNCATE:
    case SST_L2_LSEEK:
    case SST_L2_TELL:
    case SST_L2_SIZE:
    case SST_L2_GETFLAG:
      fd_command(w);
      return 0;
    case SST_L2_READDIR:
    case SST_L2_CLOSEDIR:
      dir_command(w);
      return 0;
    case SST_L2_PROINFO_PATH: {
      answer(w, nw_call([&] { return ORLO_VFS_pronode(reinterpret_cast<char *>(w.shm + sizeof(sst_l2_cmd))); },
                        nw_nonzero));
      return 0;
    }
    // An unknown code leaves the record untouched; only the request's status reports it.
    default:
      SST_ERR("cmd %#x not supported.", code);
      return -2;
  }
}

}  // namespace sst
