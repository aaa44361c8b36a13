/*
 * Carries out one file request per serve() call: command and arguments come from fixed words of
 * the page, host system calls do the work, and the result or a negative errno goes back into the
 * page. Paths are resolved through root_, while later requests name descriptors and directory
 * handles that must be found in fds_ or dirs_. With an emulator set, two device paths lead to it,
 * and it can cut writes to the virtual-RPMB file short. Properties are kept in memory only.
 */
#include "file_agent.h"
#include "fp_uuid_setting.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vfs_shm_request.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace nw {

namespace {

// The open flags that mean the same on the normal world and this host; the
// others (directory, no-follow, large file) are dropped: the agent decides
// those itself.
constexpr int kOpenFlags = O_ACCMODE | O_CREAT | O_EXCL | O_TRUNC | O_APPEND | O_DSYNC | O_SYNC;
// Directory handles carry a high word so both halves of the 64-bit handle
// travel.
constexpr uint64_t kDirHandleBase = uint64_t(0x5D) << 32;
// Android's longest property value with its terminating NUL.
constexpr size_t kPropValueMax = 92;

// Call it directly after the failing call, before anything else can change errno. In a return
// statement the value is taken before local Unique_fd objects are destroyed.
int32_t neg_errno() { return -int32_t(errno); }

// The storage server's virtual-RPMB file, whose writes a power cut stops.
char const kRpmbFile[] = "/data/vendor/vsk/system/rpmb.txt";

char const *command_name(uint32_t command) {
  switch (command) {
    case VFS_CMD_OPEN: return "open";
    case VFS_CMD_WRITE: return "write";
    case VFS_CMD_FTRUNCATE: return "truncate";
    case VFS_CMD_MKDIR: return "make-folder";
    case VFS_CMD_RENAME: return "rename";
    case VFS_CMD_COPY: return "copy";
    default: return "file";
  }
}

}  // namespace

// Releases whatever was left open. Directory streams own their descriptors, which is why those are
// not in fds_ as well.
File_agent::~File_agent() {
  for (int fd : fds_) ::close(fd);
  for (auto &d : dirs_) closedir(d.second);
}

// The comparison keeps the subtraction from wrapping: a page no larger than the header has room 0,
// not a huge number.
size_t File_agent::payload_room() const { return size_ > VFS_PAYLOAD ? size_ - VFS_PAYLOAD : 0; }

// The request's length counts from the start of the page, header included, and is capped at the
// page size, so the search for the NUL stays inside both. On success *off moves past the NUL,
// ready for a second string: "ab" at offset p leaves p + 3. On failure *off and *out stay
// unchanged.
bool File_agent::string_at(Request const &r, size_t *off, std::string *out) const {
  size_t end = r.length < size_ ? r.length : size_;
  if (*off < VFS_PAYLOAD || *off >= end) return false;
  void const *nul = std::memchr(page_ + *off, 0, end - *off);
  if (!nul) return false;
  size_t n = static_cast<uint8_t const *>(nul) - (page_ + *off);
  out->assign(reinterpret_cast<char const *>(page_ + *off), n);
  *off += n + 1;
  return true;
}

// Host descriptors that the agent did not hand out, such as 2 for its own log, come back as -1.
int File_agent::known_fd(uint32_t fd) const {
  return fds_.count(int(fd)) ? int(fd) : -1;
}

void File_agent::serve() {
  // A page smaller than the header cannot take an answer, so none is written.
  if (size_ < VFS_PAYLOAD) return;
  // The five words are copied out once, so the checks and the later use see the same values even
  // if the page changes meanwhile.
  Request r{vfs_get_word(page_, VFS_WORD_COMMAND), vfs_get_word(page_, VFS_WORD_LENGTH),
            vfs_get_word(page_, VFS_WORD_ARG2), vfs_get_word(page_, VFS_WORD_ARG3),
            vfs_get_word(page_, VFS_WORD_ARG4)};
  int32_t res = -EINVAL;
  switch (r.command) {
    case VFS_CMD_OPEN: res = open_file(r); break;
    case VFS_CMD_READ: res = transfer(r, false); break;
    case VFS_CMD_WRITE: res = transfer(r, true); break;
    case VFS_CMD_IOCTL: res = ioctl_file(r); break;
    case VFS_CMD_CLOSE: res = close_file(r); break;
    case VFS_CMD_FTRUNCATE: res = ftruncate_file(r); break;
    case VFS_CMD_LSEEK: res = lseek_file(r); break;
    case VFS_CMD_UNLINK:
    case VFS_CMD_MKDIR:
    case VFS_CMD_RMDIR: res = path_op(r); break;
    case VFS_CMD_RENAME:
    case VFS_CMD_COPY: res = two_path_op(r); break;
    // The handle needs two result words, so this case writes its own answer and skips the common
    // ending. An error is sign-extended over both: -2 becomes 0xFFFFFFFE and 0xFFFFFFFF.
    case VFS_CMD_OPENDIR: {
      int64_t h = open_dir(r);
      vfs_set_word(page_, VFS_WORD_RESULT, uint32_t(uint64_t(h)));
      vfs_set_word(page_, VFS_WORD_HANDLE_HIGH, uint32_t(uint64_t(h) >> 32));
      return;
    }
    case VFS_CMD_READDIR: res = read_dir(r); break;
    case VFS_CMD_CLOSEDIR: res = close_dir(r); break;
    case VFS_CMD_SETPROP: res = set_prop(r); break;
    case VFS_CMD_GETPROP: res = get_prop(r); break;
    default: res = -ENOSYS; break;
  }
  // The TEE hears only the errno; a request the folder had no room for
  // leaves its cause in the normal world's log as well.
  if (res == -ENOSPC || res == -EDQUOT)
    std::fprintf(stderr, "%s: the TEE's %s request found no room in the normal world's folder: %s\n",
                 program_invocation_short_name, command_name(r.command), std::strerror(-res));
  vfs_set_word(page_, VFS_WORD_RESULT, uint32_t(res));
}

uint32_t File_agent::command() const {
  return size_ >= VFS_PAYLOAD ? vfs_get_word(page_, VFS_WORD_COMMAND) : 0;
}

std::string File_agent::open_path() const {
  std::string path;
  if (command() != VFS_CMD_OPEN) return path;
  Request r{VFS_CMD_OPEN, vfs_get_word(page_, VFS_WORD_LENGTH), 0, 0, 0};
  size_t off = VFS_PAYLOAD;
  // A path with no NUL inside the request also reads as empty.
  if (!string_at(r, &off, &path)) path.clear();
  return path;
}

// Has to come after serve(), which would otherwise write its own result over this one.
void File_agent::force_result(int32_t result) {
  if (size_ >= VFS_PAYLOAD) vfs_set_word(page_, VFS_WORD_RESULT, uint32_t(result));
}

int32_t File_agent::open_file(Request const &r) {
  size_t off = VFS_PAYLOAD;
  std::string path;
  if (!string_at(r, &off, &path)) return -EINVAL;
  if (path == "/dev/rpmb0" || path == "/dev/emmcrpmb0") {
    // An absent node answers -ENOENT, as a missing file would.
    if (!rpmb_ || !(path == "/dev/rpmb0" ? rpmb0_ : emmcrpmb0_)) return -ENOENT;
    // A host descriptor stands for the node, so a leak shows in the
    // agent's descriptor table.
    int fd = ::open((rpmb_->dir() + "/rpmb.img").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return neg_errno();
    fds_.insert(fd);
    rpmb_nodes_.insert(fd);
    rpmb_->log("open %s %d", path.c_str(), fd);
    return fd;
  }
  int fd = root_.open(path, int(r.arg2) & kOpenFlags, r.arg3);
  if (fd < 0) return fd;
  fds_.insert(fd);
  // Remembered so that transfer() asks the emulator for an allowance before each write to this
  // descriptor.
  if (path == kRpmbFile) rpmb_files_.insert(fd);
  return fd;
}

int32_t File_agent::transfer(Request const &r, bool write) {
  int fd = known_fd(r.arg2);
  if (fd < 0) return -EBADF;
  // The byte count comes from the page, so it is checked before the host call; a larger read would
  // run past the payload area.
  if (r.arg3 > payload_room()) return -EINVAL;
  // The descriptor behind a node is only a placeholder for the image file; its data moves through
  // ioctl_file.
  if (rpmb_nodes_.count(fd)) return -EINVAL;
  if (write && rpmb_ && rpmb_files_.count(fd)) {
    bool cut = false;
    size_t allowed = rpmb_->file_write_allowance(r.arg3, &cut);
    // A cut write stores only the first part and still fails: with 4096 bytes asked and 1000
    // allowed, at most 1000 reach the file and the answer is -EIO.
    if (cut) {
      if (allowed) (void)::write(fd, page_ + VFS_PAYLOAD, allowed);
      return -EIO;
    }
  }
  ssize_t n = write ? ::write(fd, page_ + VFS_PAYLOAD, r.arg3) : ::read(fd, page_ + VFS_PAYLOAD, r.arg3);
  return n < 0 ? neg_errno() : int32_t(n);
}

// The stand-in's ioctl requests show each argument form travelling: the
// data of {len, data} requests comes back inverted, 7 and 8 answer the word
// 0xC0DE0000 | cmd, 80 answers the fingerprint TA's UUID record
// (fp_uuid_setting.h), 117 answers twice len.
int32_t File_agent::ioctl_file(Request const &r) {
  if (known_fd(r.arg2) < 0) return -EBADF;
  uint32_t cmd = r.arg3;
  uint8_t *p = page_ + VFS_PAYLOAD;
  // Comes before the payload's first word is taken as a length, because the emulator handles the
  // payload of these nodes itself.
  if (rpmb_nodes_.count(int(r.arg2))) return rpmb_->ioctl(cmd, p, payload_room());
  if (cmd == VFS_IOCTL_WORD_A || cmd == VFS_IOCTL_WORD_B) {
    vfs_set_word(p, 0, 0xC0DE0000u | cmd);
    return 0;
  }
  uint32_t len = vfs_get_word(p, 0);
  if (cmd == VFS_IOCTL_LEN_ONLY) {
    vfs_set_word(p, 0, len * 2);
    return 0;
  }
  // Widened to 64 bits because the sum could wrap: a len of 0xFFFFFFFE plus 4 would become 2 and
  // pass.
  if (uint64_t(len) + 4 > payload_room()) return -EINVAL;
  if (cmd == VFS_IOCTL_RECORD16) {
    static_assert(VFS_IOCTL_RECORD16_SIZE == 16, "one UUID record");
    // The record is written from the payload's first byte, over the length word. An NW_FP_UUID
    // value that does not parse ends in -ENODEV.
    if (fp_uuid_record(p) != 0) return -ENODEV;
    return VFS_IOCTL_RECORD16_SIZE;
  }
  for (uint32_t i = 0; i < len; ++i) p[4 + i] ^= 0xFF;
  return int32_t(len);
}

int32_t File_agent::close_file(Request const &r) {
  int fd = known_fd(r.arg2);
  if (fd < 0) return -EBADF;
  // The number leaves all three sets whatever close() returns, since the host may give it out
  // again at once. A stale entry in rpmb_nodes_ would send a later file's ioctls to the emulator.
  fds_.erase(fd);
  if (rpmb_nodes_.erase(fd)) rpmb_->log("close %d", fd);
  rpmb_files_.erase(fd);
  return ::close(fd) == 0 ? 0 : neg_errno();
}

int32_t File_agent::ftruncate_file(Request const &r) {
  int fd = known_fd(r.arg2);
  if (fd < 0) return -EBADF;
  // The length is taken as signed 32-bit, so 0xFFFFFFFF becomes -1, which ftruncate refuses with
  // EINVAL.
  return ::ftruncate(fd, off_t(int32_t(r.arg3))) == 0 ? 0 : neg_errno();
}

int32_t File_agent::lseek_file(Request const &r) {
  int fd = known_fd(r.arg2);
  if (fd < 0) return -EBADF;
  // Lets through 0, 1 and 2, which are SEEK_SET, SEEK_CUR and SEEK_END on Linux.
  if (r.arg4 > 2) return -EINVAL;
  // The offset is signed: 0xFFFFFFFC with arg4 1 moves back four bytes.
  off_t o = ::lseek(fd, off_t(int32_t(r.arg3)), int(r.arg4));
  if (o < 0) return neg_errno();
  // A larger offset would set the sign bit of the 32-bit result and read as an errno.
  if (o > 0x7FFFFFFF) return -EOVERFLOW;
  return int32_t(o);
}

int32_t File_agent::path_op(Request const &r) {
  size_t off = VFS_PAYLOAD;
  std::string path, name;
  if (!string_at(r, &off, &path)) return -EINVAL;
  // parent() yields the folder's descriptor and the last path component, and the calls below act
  // on that name relative to the folder.
  Unique_fd dir(root_.parent(path, &name));
  // A failed Unique_fd holds the negative error code, so release() passes it on as the result.
  if (!dir.ok()) return dir.release();
  if (name.empty()) return -EINVAL;
  // For a new folder arg2 is the mode, cut to the permission bits. The other two commands differ
  // only in AT_REMOVEDIR.
  int rc = r.command == VFS_CMD_MKDIR
               ? ::mkdirat(dir.get(), name.c_str(), r.arg2 & 0777)
               : ::unlinkat(dir.get(), name.c_str(), r.command == VFS_CMD_RMDIR ? AT_REMOVEDIR : 0);
  return rc == 0 ? 0 : neg_errno();
}

int32_t File_agent::two_path_op(Request const &r) {
  size_t off = VFS_PAYLOAD;
  std::string from, to;
  // The strings lie one after the other; the first call leaves off at the start of the second.
  if (!string_at(r, &off, &from) || !string_at(r, &off, &to)) return -EINVAL;
  if (r.command == VFS_CMD_COPY) return copy_file(from, to);
  std::string n1, n2;
  Unique_fd d1(root_.parent(from, &n1));
  if (!d1.ok()) return d1.release();
  Unique_fd d2(root_.parent(to, &n2));
  if (!d2.ok()) return d2.release();
  if (n1.empty() || n2.empty()) return -EINVAL;
  return ::renameat(d1.get(), n1.c_str(), d2.get(), n2.c_str()) == 0 ? 0 : neg_errno();
}

int32_t File_agent::copy_file(std::string const &from, std::string const &to) {
  Unique_fd in(root_.open(from, O_RDONLY, 0));
  if (!in.ok()) return in.release();
  struct stat st;
  if (fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -EINVAL;
  // Opened without O_TRUNC, because the target may be emptied only once it is known not to be the
  // source.
  Unique_fd out(root_.open(to, O_WRONLY | O_CREAT, st.st_mode & 0777));
  if (!out.ok()) return out.release();
  // A copy onto itself would empty the file before reading it.
  struct stat ost;
  if (fstat(out.get(), &ost) != 0) return neg_errno();
  // Device and inode are compared, not paths, so a hard link to the source is caught too.
  if (ost.st_dev == st.st_dev && ost.st_ino == st.st_ino) return -EINVAL;
  if (ftruncate(out.get(), 0) != 0) return neg_errno();
  std::vector<char> buf(65536);
  for (;;) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) return neg_errno();
    ssize_t w = ::write(out.get(), buf.data(), size_t(n));
    // A short write ends the copy with -EIO, and the target keeps what was written so far.
    if (w != n) return w < 0 ? neg_errno() : -EIO;
  }
  // Closed by hand so that an error reported only at close reaches the TEE; release() keeps the
  // destructor from closing it again.
  return ::close(out.release()) == 0 ? 0 : neg_errno();
}

int64_t File_agent::open_dir(Request const &r) {
  size_t off = VFS_PAYLOAD;
  std::string path;
  if (!string_at(r, &off, &path)) return -EINVAL;
  Unique_fd fd(root_.open(path, O_RDONLY | O_DIRECTORY, 0));
  if (!fd.ok()) return fd.release();
  DIR *d = fdopendir(fd.get());
  if (!d) return neg_errno();
  fd.release();  // the stream owns it now
  // The first handle is 0x5D00000001; the low word counts up with each folder opened.
  uint64_t h = kDirHandleBase | next_dir_++;
  dirs_[h] = d;
  return int64_t(h);
}

int32_t File_agent::read_dir(Request const &r) {
  // Puts the handle together again from its halves: arg2 1 and arg3 0x5D give 0x5D00000001.
  auto it = dirs_.find(uint64_t(r.arg2) | uint64_t(r.arg3) << 32);
  if (it == dirs_.end()) return -EBADF;
  size_t room = payload_room() / VFS_DIRENT_SIZE;
  // arg4 counts entries, not bytes, and is capped at the number of whole records that fit in the
  // payload.
  uint32_t want = r.arg4 < room ? r.arg4 : uint32_t(room);
  uint32_t n = 0;
  while (n < want) {
    // readdir returns null both at the end and on error, and only errno tells them apart, so it is
    // cleared before each call. An error discards the count of entries already copied.
    errno = 0;
    struct dirent *e = readdir(it->second);
    if (!e) {
      if (errno != 0) return neg_errno();
      break;
    }
    vfs_dirent out = {};
    out.d_ino = e->d_ino;
    out.d_off = e->d_off;
    out.d_reclen = VFS_DIRENT_SIZE;
    out.d_type = e->d_type;
    // At most the field's size minus one is copied; the zeroed record supplies the NUL, so longer
    // names are cut.
    std::memcpy(out.d_name, e->d_name, strnlen(e->d_name, sizeof out.d_name - 1));
    std::memcpy(page_ + VFS_PAYLOAD + size_t(n) * VFS_DIRENT_SIZE, &out, sizeof out);
    ++n;
  }
  return int32_t(n);
}

int32_t File_agent::close_dir(Request const &r) {
  auto it = dirs_.find(uint64_t(r.arg2) | uint64_t(r.arg3) << 32);
  if (it == dirs_.end()) return -EBADF;
  int rc = closedir(it->second);
  // The entry goes even if closedir reported an error, so the stream cannot be used or closed a
  // second time.
  dirs_.erase(it);
  return rc == 0 ? 0 : neg_errno();
}

int32_t File_agent::set_prop(Request const &r) {
  size_t off = VFS_PAYLOAD;
  std::string name, value;
  if (!string_at(r, &off, &name) || !string_at(r, &off, &value)) return -EINVAL;
  // The limit includes the NUL, so 91 characters are the longest value. An empty value is
  // accepted.
  if (name.empty() || value.size() >= kPropValueMax) return -EINVAL;
  props_[name] = value;
  return 0;
}

int32_t File_agent::get_prop(Request const &r) {
  size_t off = VFS_PAYLOAD;
  std::string name;
  if (!string_at(r, &off, &name)) return -EINVAL;
  auto it = props_.find(name);
  // A property that was never set reads like one set to the empty string: length 0.
  std::string value = it == props_.end() ? std::string() : it->second;
  // The name was copied out of the payload before the value and its NUL overwrite it.
  std::memcpy(page_ + VFS_PAYLOAD, value.c_str(), value.size() + 1);
  return int32_t(value.size());
}

}  // namespace nw
