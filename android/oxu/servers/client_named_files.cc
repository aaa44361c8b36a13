#include "client_named_files.h"

#include <fcntl.h>
#include <string.h>
#include <grp.h>
#include <linux/magic.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <android-base/cmsg.h>
#include <minizip/zip.h>
#include <zlib.h>

#include "client_session.h"
#include "liboxd.h"
#include "package_archive.h"
#include "oxd_log.h"
#include "package_main_text.h"
#include "zip_traditional_cipher.h"

using android::base::unique_fd;

namespace {

constexpr char kDetailFile[] = "_exp_detail.txt";

// Copies source into first and second (either may be -1) in pieces of
// piece_size, up to what the client session still allows; stops at the
// first failed write (a full partition). False when the file was cut.
bool CopyBounded(int source, int first, int second, size_t piece_size, const std::string& path) {
  const uint64_t allowance = oxd_client_file_allowance();
  uint64_t copied = 0;
  std::vector<char> piece(piece_size);
  bool whole = true;
  for (;;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), allowance - copied));
    if (want == 0) {
      char probe;
      whole = TEMP_FAILURE_RETRY(read(source, &probe, 1)) <= 0;
      if (!whole) {
        OXD_LOGE("%s: %s cut at %llu bytes", "client_named_file", path.c_str(),
                 static_cast<unsigned long long>(copied));
      }
      break;
    }
    ssize_t n = TEMP_FAILURE_RETRY(read(source, piece.data(), want));
    if (n <= 0) break;
    if ((first >= 0 && fop_safe_write(first, piece.data(), static_cast<size_t>(n)) < 0) ||
        (second >= 0 && fop_safe_write(second, piece.data(), static_cast<size_t>(n)) < 0)) {
      OXD_LOGE("%s: writing %s failed, %s", "client_named_file", path.c_str(), strerror(errno));
      whole = false;
      copied += static_cast<uint64_t>(n);
      break;
    }
    copied += static_cast<uint64_t>(n);
  }
  oxd_client_charge(copied);
  return whole;
}

// Command 22 for a combo trace: the modem's file holds a raw deflate
// stream followed by its CRC-32 and uncompressed size (two little-endian
// words). It becomes the entry "combo_t32.cmm" of a new archive, stored as
// it is but encrypted under the archive password like every other entry, so
// that the password opens the whole package.
bool ComboArchive(const oxd_report_record* record, int source) {
  const std::string path = PackagePath(record, "CURRENT.dbg", 63);
  // The trailer comes first: the encryption header carries the CRC's high
  // byte. Only a regular file has one to read.
  struct stat st;
  uint32_t trailer[2] = {0, 0};
  if (fstat(source, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 8 ||
      TEMP_FAILURE_RETRY(pread(source, trailer, sizeof(trailer), st.st_size - 8)) != 8) {
    OXD_LOGE("%s: reading file failed: %s\n", "oxu_zip_deflate_file",
             S_ISREG(st.st_mode) ? "no trailer" : "not a regular file");
    return false;
  }
  const uint64_t data_size = static_cast<uint64_t>(st.st_size) - 8;
  // The stream cannot be cut: a trace past the client's bound is refused.
  if (static_cast<uint64_t>(st.st_size) > oxd_client_file_allowance()) {
    OXD_LOGE("%s: reading file failed: %s\n", "oxu_zip_deflate_file", "larger than allowed");
    return false;
  }
  oxd_client_charge(static_cast<uint64_t>(st.st_size));
  unlink(path.c_str());
  zipFile zip = oxd_zip_open(path, APPEND_STATUS_CREATE);
  if (zip == nullptr) {
    OXD_LOGE("Crate zip file failed %s", path.c_str());
    return false;
  }
  auto abandon = [&](bool closing_failed) {
    OXD_LOGE(closing_failed ? "Error in closing zip file %s" : "Write zip file %s error",
             path.c_str());
    if (!closing_failed) zipClose(zip, nullptr);
    unlink(path.c_str());
    return false;
  };
  zip_fileinfo info = oxd_zip_entry_info();
  if (zipOpenNewFileInZip4_64(zip, "combo_t32.cmm", &info, nullptr, 0, nullptr, 0, nullptr,
                              Z_DEFLATED, 1, 1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                              kZipEncryptedFlag, 0) != ZIP_OK) {
    OXD_LOGE("%s: error to create file in zip file %s", "oxu_zip_deflate_file", path.c_str());
    return abandon(false);
  }
  ZipTraditionalCipher cipher(ox_db_xx_secret);
  uint8_t header[kZipCryptHeaderSize];
  cipher.Header(trailer[0], header);
  if (zipWriteInFileInZip(zip, header, sizeof(header)) != ZIP_OK) {
    OXD_LOGE("Write file %s error\n", path.c_str());
    return abandon(false);
  }
  uint8_t piece[4096];
  for (uint64_t done = 0; done < data_size;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof(piece), data_size - done));
    ssize_t n = TEMP_FAILURE_RETRY(pread(source, piece, want, static_cast<off_t>(done)));
    if (n <= 0) {
      OXD_LOGE("%s: reading file failed: %s\n", "oxu_zip_deflate_file",
               n < 0 ? strerror(errno) : "file shrank");
      return abandon(false);
    }
    cipher.Encrypt(piece, static_cast<size_t>(n));
    if (zipWriteInFileInZip(zip, piece, static_cast<unsigned>(n)) != ZIP_OK) {
      OXD_LOGE("Write file %s error\n", path.c_str());
      return abandon(false);
    }
    done += static_cast<uint64_t>(n);
  }
  if (zipCloseFileInZipRaw64(zip, trailer[1], trailer[0]) != ZIP_OK) {
    OXD_LOGE("%s: error in closing file in the zip file %s", "oxu_zip_deflate_file", path.c_str());
    return abandon(false);
  }
  if (zipClose(zip, nullptr) != ZIP_OK) return abandon(true);
  return true;
}

}  // namespace

// Opens a file the client named, as the client: in a child that is wholly
// the client (its uid, gid and supplementary groups as the connection
// recorded them; none when they are not known), so neither the daemon's
// uid nor its groups grant a thing. The descriptor comes back over a
// socket pair. Only a regular file is read: a FIFO would hold the worker
// in open() and a device would feed it for ever. Nothing under /proc is
// read: /proc/self and its like name the opener, a copy of the worker, and
// would hand over its memory layout and descriptors.
unique_fd OpenAsPeer(int connection, const char* path) {
  struct ucred cred = {};
  socklen_t len = sizeof(cred);
  if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return unique_fd();
  // The peer's groups; on ERANGE the kernel says how many there are.
  std::vector<gid_t> groups(32);
  size_t group_count = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    socklen_t groups_len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(connection, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &groups_len) == 0) {
      group_count = groups_len / sizeof(gid_t);
      break;
    }
    if (errno != ERANGE) break;
    groups.resize(groups_len / sizeof(gid_t));
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return unique_fd();
  unique_fd ours(pair[0]), theirs(pair[1]);
  pid_t child = fork();
  if (child < 0) return unique_fd();
  if (child == 0) {
    // Only system calls from here: the worker may have other threads.
    int error = 0;
    int fd = -1;
    if (setgroups(group_count, groups.data()) != 0 || setresgid(cred.gid, cred.gid, cred.gid) != 0 ||
        setresuid(cred.uid, cred.uid, cred.uid) != 0) {
      error = EPERM;
    } else {
      fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) error = errno;
    }
    struct iovec io = {&error, sizeof(error)};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr message = {};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    if (fd >= 0) {
      message.msg_control = control;
      message.msg_controllen = sizeof(control);
      struct cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(sizeof(int));
      memcpy(CMSG_DATA(header), &fd, sizeof(int));
    }
    _exit(sendmsg(theirs.get(), &message, MSG_NOSIGNAL) < 0 ? 1 : 0);
  }
  theirs.reset();
  int error = EIO;
  std::vector<unique_fd> received;
  ssize_t n = android::base::ReceiveFileDescriptorVector(ours.get(), &error, sizeof(error), 1,
                                                         &received);
  const int receive_errno = errno;
  while (TEMP_FAILURE_RETRY(waitpid(child, nullptr, 0)) < 0 && errno == EINTR) {
  }
  if (n != static_cast<ssize_t>(sizeof(error))) {
    errno = n < 0 ? receive_errno : EIO;
    return unique_fd();
  }
  if (received.size() != 1) {
    errno = error != 0 ? error : EIO;
    return unique_fd();
  }
  unique_fd fd = std::move(received[0]);
  struct stat st;
  struct statfs fs;
  if (fstatfs(fd.get(), &fs) != 0 || fs.f_type == PROC_SUPER_MAGIC) {
    OXD_LOGE("%s: %s is a file of /proc", "client_named_file", path);
    errno = EACCES;
    return unique_fd();
  }
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return unique_fd();
  }
  return fd;
}

std::string PackagePath(const oxd_report_record* record, const char* name, size_t limit) {
  return (std::string(record->db_path) + "/" + name).substr(0, limit);
}

// Command 6 whose payload names a file: the file goes into the main text
// and the detail file. No common ending.
void DetailFromFile(oxd_report_record* record, int main_fd, int connection,
                    const std::string& path, const char* prefix, const char* suffix) {
  OXD_LOGD("dump_exp_by_file (%s)\n", path.c_str());
  fop_safe_write(main_fd, prefix, strlen(prefix));
  unique_fd source = OpenAsPeer(connection, path.c_str());
  if (source < 0) OXD_LOGE("open file fail (%s) (%s)\n", path.c_str(), strerror(errno));
  std::string detail = PackagePath(record, kDetailFile, 4095);
  unique_fd out(open(detail.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out < 0) OXD_LOGE("open file fail (%s) (%s)\n", detail.c_str(), strerror(errno));
  if (source < 0 || out < 0) {
    _iLOG(main_fd, 0, "N/A%s", suffix);
    return;
  }
  CopyBounded(source.get(), main_fd, out.get(), 127, path);
  fop_safe_write(main_fd, suffix, strlen(suffix));
}

// Command 22: a file for the package, by the type of the exception.
void FileForType(oxd_report_record* record, int main_fd, int connection, const std::string& path,
                 const char* prefix, const char* suffix) {
  _iLOG(main_fd, 1, "%spath: %s", prefix, path.c_str());
  const bool combo = strncmp(record->exp_type, "combo", 5) == 0;
  const bool vexo = strncmp(record->exp_type, "vexo", 4) == 0;
  if (!combo && !vexo) {
    fop_safe_write(main_fd, suffix, strlen(suffix));
    return;
  }
  unique_fd source = OpenAsPeer(connection, path.c_str());
  if (source < 0) {
    OXD_LOGE(combo ? "%s: Can't open source file, %s\n" : "open file fail (%s) (%s)\n",
             combo ? "oxu_zip_deflate_file" : path.c_str(), strerror(errno));
    _iLOG(main_fd, 0, "N/A%s", suffix);
    return;
  }
  if (combo) {
    if (ComboArchive(record, source.get())) {
      _iLOG(main_fd, 0, "\ncoredump file: %s%s", "combo_t32.cmm", suffix);
    } else {
      _iLOG(main_fd, 0, "N/A%s", suffix);
    }
    return;
  }
  std::string target = PackagePath(record, "vexo.bin", 63);
  unique_fd out(open(target.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out < 0) {
    OXD_LOGE("open file fail (%s) (%s)\n", target.c_str(), strerror(errno));
    _iLOG(main_fd, 0, "N/A%s", suffix);
    return;
  }
  CopyBounded(source.get(), out.get(), -1, 4096, path);
  _iLOG(main_fd, 0, "\ncoredump file: %s%s", "vexo.bin", suffix);
}
