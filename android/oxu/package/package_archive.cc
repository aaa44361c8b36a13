/*
 * Builds password-encrypted zip archives one entry at a time on top of minizip. An entry's plain
 * bytes first gather in a spool file while a running CRC and size are kept; closing the entry then
 * deflates, encrypts and copies them into the archive as a raw entry. The detour is needed because
 * the encryption header, which comes first in the entry, is made from the CRC of the whole
 * content. Callers open an entry, write to it, close it, and finally close the archive, which
 * writes the central directory.
 */
#include "package_archive.h"

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include "archive_scramble.h"
#include "dumpstate_log.h"
#include "file_mode.h"
#include "liboxd.h"
#include "zip_traditional_cipher.h"

using android::base::unique_fd;

namespace {

constexpr size_t kPiece = 4096;
constexpr size_t kStoredNameSize = 4096;
constexpr uLong kEncryptedFlag = 1;
constexpr uint64_t kZip64EntrySize = 0xF0000000;

// Entry bytes wait in an unnamed file beside the archive, so a large entry
// takes disk space on the data partition rather than memory.
unique_fd MakeSpool(const std::string& archive_path) {
  size_t slash = archive_path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : archive_path.substr(0, slash);
  unique_fd fd(open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  // Where the folder's file system cannot make an unnamed file, the entry is spooled in memory
  // instead.
  if (fd < 0) fd.reset(memfd_create("oxu_entry", MFD_CLOEXEC));
  return fd;
}

// minizip's stdio functions, except that a link is never followed where
// the archive should be.
voidpf OpenNoFollow(voidpf, const void* filename, int mode) {
  // The equality test matters: opening for append passes read, write and existing together
  // (1|2|4), whose filtered value 3 is not plain read (1), so it falls through to "r+b" and keeps
  // the content. Only create truncates.
  const char* stdio_mode = nullptr;
  int flags = 0;
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
    stdio_mode = "rb";
    flags = O_RDONLY;
  } else if (mode & ZLIB_FILEFUNC_MODE_EXISTING) {
    stdio_mode = "r+b";
    flags = O_RDWR;
  } else if (mode & ZLIB_FILEFUNC_MODE_CREATE) {
    stdio_mode = "wb";
    flags = O_WRONLY | O_CREAT | O_TRUNC;
  }
  if (filename == nullptr || stdio_mode == nullptr) return nullptr;
  int fd = open(static_cast<const char*>(filename), flags | O_NOFOLLOW | O_CLOEXEC, 0660);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, stdio_mode);
  if (file == nullptr) close(fd);
  return file;
}

}  // namespace

// Decided on the plain size, before the compressed size is known. The threshold is 256 MiB short
// of 4 GiB, which leaves room for data that grows a little when deflated.
bool oxd_entry_needs_zip64(uint64_t size) { return size >= kZip64EntrySize; }

zip_fileinfo oxd_zip_entry_info() {
  zip_fileinfo info = {};
  // Day 0 does not exist in a zip date. With the rest zero, every entry is dated 1 January 1980.
  info.tmz_date.tm_mday = 1;
  return info;
}

zipFile oxd_zip_open(const std::string& path, int append) {
  zlib_filefunc64_def functions;
  fill_fopen64_filefunc(&functions);
  // Must follow the fill, which sets all the callbacks. The remaining stdio ones work on the FILE*
  // that OpenNoFollow returns.
  functions.zopen64_file = OpenNoFollow;
  return zipOpen2_64(path.c_str(), append, nullptr, &functions);
}

std::unique_ptr<PackageArchive> PackageArchive::Open(const std::string& path,
                                                     const char* password) {
  zipFile zip = nullptr;
  if (access(path.c_str(), F_OK) == 0) {
    zip = oxd_zip_open(path, APPEND_STATUS_ADDINZIP);
    if (zip == nullptr) {
      DS_LOGE("%s: Append zip file failed %s, change to create new\n", "open_zip_file",
              path.c_str());
      // Whatever could not be opened for append is lost here. If the path is a link, the link
      // itself goes, not its target; left in place, it would make the create below fail too.
      unlink(path.c_str());
    }
  }
  if (zip == nullptr) zip = oxd_zip_open(path, APPEND_STATUS_CREATE);
  if (zip == nullptr) {
    DS_LOGE("%s: Create zip file failed %s, zipflag is %d\n", "open_zip_file", path.c_str(), 0);
    return nullptr;
  }
  return std::unique_ptr<PackageArchive>(
      new PackageArchive(zip, path, password != nullptr ? password : ox_db_xx_secret));
}

PackageArchive::~PackageArchive() {
  if (zip_ != nullptr) zipClose(zip_, nullptr);
}

int PackageArchive::OpenEntry(const std::string& plain_name) {
  if (zip_ == nullptr) return -1;
  // An entry still open must be closed first, since replacing the spool drops its bytes.
  spool_ = MakeSpool(path_);
  if (spool_ < 0) {
    DS_LOGE("%s: Failed to create %s file in zip file, %s", "open_new_file_in_zip",
            plain_name.c_str(), strerror(errno));
    return -1;
  }
  entry_name_ = plain_name;
  crc_ = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
  size_ = 0;
  entry_open_ = true;
  return 0;
}

int PackageArchive::Write(const void* data, size_t size) {
  if (!entry_open_) return -1;
  if (fop_safe_write(spool_.get(), data, size) < 0) return -1;
  // CRC and size advance only after the spool took the bytes, and both cover the plain data, as
  // the zip headers require.
  crc_ = static_cast<uint32_t>(crc32_z(crc_, static_cast<const Bytef*>(data), size));
  size_ += size;
  return 0;
}

// Nothing reaches the archive before CloseEntry, so dropping the spool leaves no trace of the
// entry in it.
void PackageArchive::AbandonEntry() {
  entry_open_ = false;
  spool_.reset();
}

int PackageArchive::CloseEntry() {
  if (!entry_open_) return -1;
  entry_open_ = false;
  // Held locally, the spool is released on every return path.
  unique_fd spool(std::move(spool_));
  char stored[kStoredNameSize] = {};
  encrypt_file_name(stored, entry_name_.c_str(), sizeof(stored));
  zip_fileinfo info = oxd_zip_entry_info();
  // Stored raw: the bytes below are already deflated and encrypted, so the
  // entry is only flagged as encrypted (general purpose bit 0).
  const int zip64 = oxd_entry_needs_zip64(size_) ? 1 : 0;
  int rc = zipOpenNewFileInZip4_64(zip_, stored, &info, nullptr, 0, nullptr, 0, nullptr,
                                   Z_DEFLATED, 1, 1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                                   nullptr, 0, 0, kEncryptedFlag, zip64);
  if (rc != ZIP_OK) {
    DS_LOGE("%s: Failed to create %s file in zip file, %s", "open_new_file_in_zip",
            entry_name_.c_str(), strerror(errno));
    return -1;
  }
  bool ok = WriteDeflatedEncrypted(spool.get());
  if (!ok) DS_LOGE("%s: Write zip file fail, %s", "collect_fd_data_to_zip", strerror(errno));
  // Runs even after a failed write, so that minizip is not left with an open entry; the failure is
  // still returned. A raw entry needs the plain size and CRC from the caller.
  if (zipCloseFileInZipRaw64(zip_, size_, crc_) != ZIP_OK) return -1;
  return ok ? 0 : -1;
}

bool PackageArchive::WriteDeflatedEncrypted(int spool) {
  ZipTraditionalCipher cipher(password_.c_str());
  uint8_t header[kZipCryptHeaderSize];
  cipher.Header(crc_, header);
  if (zipWriteInFileInZip(zip_, header, sizeof(header)) != ZIP_OK) return false;
  z_stream stream = {};
  if (deflateInit2(&stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, deflateEnd);
  uint8_t in[kPiece];
  uint8_t out[kPiece];
  off_t offset = 0;
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    // Reading at explicit offsets starts at the first byte although writing left the file position
    // at the end. A 10000-byte entry arrives as 4096, 4096, 1808 and 0 bytes; the 0 switches to
    // Z_FINISH. An empty entry finishes on its first pass.
    ssize_t n = TEMP_FAILURE_RETRY(pread(spool, in, sizeof(in), offset));
    if (n < 0) return false;
    offset += n;
    flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = in;
    stream.avail_in = static_cast<uInt>(n);
    do {
      stream.next_out = out;
      stream.avail_out = sizeof(out);
      // Z_BUF_ERROR is no failure: when the output was filled exactly, the next call may have
      // nothing to add and produces 0 bytes.
      if (deflate(&stream, flush) == Z_STREAM_ERROR) return false;
      size_t produced = sizeof(out) - stream.avail_out;
      // The cipher's state moves with each byte, so output must be encrypted once and in stream
      // order.
      cipher.Encrypt(out, produced);
      if (produced > 0 && zipWriteInFileInZip(zip_, out, static_cast<unsigned>(produced)) != ZIP_OK) {
        return false;
      }
    } while (stream.avail_out == 0);
  }
  return true;
}

int PackageArchive::Close(const char* comment) {
  if (zip_ == nullptr) return -1;
  if (entry_open_) CloseEntry();
  int rc = zipClose(zip_, comment);
  // Keeps the destructor or a second Close from closing the handle again.
  zip_ = nullptr;
  return rc == ZIP_OK ? 0 : -1;
}

std::unique_ptr<PackageArchive> open_zip_file(const std::string& folder) {
  std::string path = folder + "/" + kPackageArchiveName;
  oxd_set_mode(path, 0660);
  return PackageArchive::Open(path);
}

int open_new_file_in_zip(PackageArchive* archive, const std::string& plain_name) {
  return archive->OpenEntry(plain_name);
}

int collect_fd_data_to_zip(PackageArchive* archive, int fd, size_t* total) {
  if (fd < 0) {
    DS_LOGE("%s: error fd %d, can't opened", "collect_fd_data_to_zip", fd);
    return -1;
  }
  // Takes ownership of the descriptor: it is closed on success and on failure alike.
  unique_fd source(fd);
  size_t copied = 0;
  char piece[kPiece];
  for (;;) {
    ssize_t n = TEMP_FAILURE_RETRY(read(source.get(), piece, sizeof(piece)));
    if (n <= 0) break;
    if (archive->Write(piece, static_cast<size_t>(n)) != 0) {
      DS_LOGE("%s: Write zip file fail, %s", "collect_fd_data_to_zip", strerror(errno));
      archive->CloseEntry();
      return -1;
    }
    copied += static_cast<size_t>(n);
  }
  // Set here, whereas append_data_to_zip adds to its total, so a banner counted earlier in the
  // same variable is overwritten.
  if (total != nullptr) *total = copied;
  return 0;
}

int append_data_to_zip(PackageArchive* archive, const char* file_name, size_t* total) {
  if (file_name == nullptr) return 0;
  char banner[1024];
  int len = snprintf(banner, sizeof(banner), "\n====== FILE: %s ======\n", file_name);
  // snprintf returns the untruncated length: a 2000-character name gives 2022, but only 1023
  // characters are in the buffer.
  size_t size = std::min(static_cast<size_t>(len), sizeof(banner) - 1);
  if (archive->Write(banner, size) != 0) {
    DS_LOGE("%s: Write zip file fail, %s", "append_data_to_zip", strerror(errno));
    archive->CloseEntry();
    return -1;
  }
  if (total != nullptr) *total += size;
  return 0;
}
