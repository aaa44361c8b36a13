// The package archive "CURRENT.dbg": a zip file with zip64 entries, each
// deflated at level 1 and protected with traditional zip encryption under
// the support library's archive password. Entry names and the closed
// archive's head and tail are scrambled (archive_scramble.h).
#ifndef OXU_PACKAGE_ARCHIVE_H_
#define OXU_PACKAGE_ARCHIVE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>
#include <minizip/zip.h>

inline constexpr char kPackageArchiveName[] = "CURRENT.dbg";

// One open archive, used by one thread at a time. An entry's bytes are
// collected first and written when the entry is closed: the check byte of
// the encryption header is the high byte of the entry's CRC-32, which
// readers verify before they decrypt, so the CRC must be known first. The
// entry is then deflated and encrypted here and stored raw into the zip64
// container.
class PackageArchive {
 public:
  // Opens path for adding entries, or creates it; none on failure. The
  // path is never followed when it is a link. Entries are encrypted with
  // password (the support library's archive password when null).
  static std::unique_ptr<PackageArchive> Open(const std::string& path,
                                              const char* password = nullptr);
  ~PackageArchive();
  PackageArchive(const PackageArchive&) = delete;
  PackageArchive& operator=(const PackageArchive&) = delete;

  // Starts an entry stored under the scrambled plain_name; -1 on failure.
  int OpenEntry(const std::string& plain_name);
  // Adds bytes to the open entry; -1 on failure.
  int Write(const void* data, size_t size);
  // Writes the open entry into the archive; -1 on failure.
  int CloseEntry();
  // Drops the open entry: nothing of it reaches the archive.
  void AbandonEntry();
  // Closes the archive with its global comment; -1 on failure. The
  // destructor closes an archive still open, without comment.
  int Close(const char* comment);

  const std::string& path() const { return path_; }

 private:
  PackageArchive(zipFile zip, std::string path, std::string password)
      : zip_(zip), path_(std::move(path)), password_(std::move(password)) {}
  // Deflates the spooled bytes (level 1, raw deflate) and writes them
  // encrypted after the encryption header.
  bool WriteDeflatedEncrypted(int spool);
  zipFile zip_;
  std::string path_;
  std::string password_;
  std::string entry_name_;
  android::base::unique_fd spool_;
  uint32_t crc_ = 0;
  uint64_t size_ = 0;
  bool entry_open_ = false;
};

// Whether an entry of size plain bytes gets zip64 fields in its local
// header: only when its stored size may not fit the header's 32-bit field
// (a level-1 stream of incompressible bytes is a little larger than its
// input, and the encryption header adds 12 bytes). Below that, minizip
// would leave the zip64 field's sizes at zero, which readers take for a
// damaged header.
bool oxd_entry_needs_zip64(uint64_t size);

// minizip's zipOpen2_64 with its stdio functions, except that a link is
// never followed where the archive should be.
zipFile oxd_zip_open(const std::string& path, int append);

// The entry information every entry is written with: no attributes, and
// the earliest time a zip header can hold (1980-01-01 00:00:00; an all-zero
// time is day 0 of month 1, which readers take for a damaged header).
zip_fileinfo oxd_zip_entry_info();

// Opens "<folder>/CURRENT.dbg" (mode 0660) for adding, or creates it anew
// when it is missing or not an archive (the empty file a new package starts
// with).
std::unique_ptr<PackageArchive> open_zip_file(const std::string& folder);
int open_new_file_in_zip(PackageArchive* archive, const std::string& plain_name);
// Copies fd into the open entry and closes fd; the bytes copied in *total.
int collect_fd_data_to_zip(PackageArchive* archive, int fd, size_t* total);
// Writes the banner "\n====== FILE: <name> ======\n" into the open entry.
int append_data_to_zip(PackageArchive* archive, const char* file_name, size_t* total);

// One file as one entry; with a second source, that one is used when the
// first cannot be opened. Symbolic links are never followed.
int archive_file_to_db(PackageArchive* archive, const std::string& folder, const std::string& entry,
                       const std::string& source, const char* second_source);
// Up to 100 files, each after its banner, in one entry.
int archive_listed_files_to_db(PackageArchive* archive, const std::string& folder,
                               const std::string& entry, const std::vector<std::string>& paths);
// The output of argv as an entry (entry empty: output discarded), under a
// time limit; the entry ends at the output produced within it.
int archive_exe_to_db(PackageArchive* archive, const std::string& folder, const std::string& entry,
                      int timeout_seconds, const std::vector<std::string>& argv);
// Every file of the package folder that the daemon (or a program it ran)
// wrote, as an entry, all of them together within oxd_package_bound() and
// each only while its copies leave the data partition's floor free; any
// other file is left out and recorded in "NOT_DUMPED_FILES_RECORD". Files
// are removed once judged (except "ZZ_INTERNAL" and, when preserving, the
// main and detail texts).
int archive_dumped_files_to_db(PackageArchive* archive, const std::string& folder);
// What the files of one package folder may take together:
// "persist.vendor.qrn.oxu.package_max_mb" MiB, default 256.
uint64_t oxd_package_bound();
// Waits while a native core dump is still being written into folder.
void wait_ncoredump_done(const std::string& folder);
// Appends the not-dumped line to "<folder>/NOT_DUMPED_FILES_RECORD".
void record_not_dumped_files(const std::string& folder, const std::string& entry,
                             const std::string& path, const char* error_text);

#endif  // OXU_PACKAGE_ARCHIVE_H_
