// The ELF core dump of a live process, as the entry "PROCESS_COREDUMP" of
// the package archive: all threads are held still with ptrace while the
// notes and memory are copied, then run on.
#ifndef OXU_CORE_DUMP_H_
#define OXU_CORE_DUMP_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core_source.h"
#include "data_room.h"
#include "live_core_source.h"
#include "process_handle.h"

inline constexpr char kCoreDumpEntry[] = "PROCESS_COREDUMP";
inline constexpr uint64_t kCoreRegionMax = 104857600;      // larger regions are left out
inline constexpr uint64_t kCoreUasanRegionMax = 16777216;  // below the program, on uasan builds
inline constexpr size_t kCoreRegionsMax = 65536;

// The first error of a dump (at most 255 characters); later ones are only
// logged.
class McdError {
 public:
  bool empty() const { return text_.empty(); }
  const std::string& text() const { return text_; }
  void record(const std::string& text);

 private:
  std::string text_;
};

// Records and logs one error (tag "OXU/manual_coredump").
void mcd_error(McdError* holder, const char* format, ...) __attribute__((format(printf, 2, 3)));

struct CoreRegion {
  uint64_t start = 0;
  uint64_t end = 0;
  bool read = false, write = false, execute = false;
  std::string path;
  uint64_t filesz = 0;  // bytes copied; the rest of the region reads as zeros
};

// The regions of a maps text (lines up to 1,023 characters); false with
// the error recorded when there are none or too many.
bool oxd_core_regions(const std::string& maps, std::vector<CoreRegion>* regions, McdError* error);

// On a build whose fingerprint has "uasan": the start of the last mapping
// of a program under /system/bin/ (not the linker) or /vendor/bin/; else 0.
uint64_t skip_uasan_segment(const std::vector<CoreRegion>& regions);

// Sets each region's filesz: what is left out (device and shared-buffer
// mappings, inaccessible or huge regions) is 0.
void oxd_plan_core_regions(std::vector<CoreRegion>* regions, uint64_t uasan_skip);

// Appends one note to out; a failed write records "Can't writ elf note".
bool notewrite(McdError* error, const std::function<bool(const void*, size_t)>& out,
               const std::string& note);

// Writes the whole core of source to out. false with the error recorded.
bool oxd_write_core(const CoreSource& source, uint64_t uasan_skip,
                    const std::function<bool(const void*, size_t)>& out, McdError* error);

// What one core asked for with a report may take, in plain bytes:
// "persist.vendor.qrn.oxu.core.max_mb" MiB (default 1024) and
// "persist.vendor.qrn.oxu.core.data_percent" of data_size, the size of the
// partition it is written to (default 10), whichever is smaller. A core
// that passes it is dropped, as is one whose copies would leave the
// partition less than its floor free (data_room.h).
uint64_t oxd_core_request_bound(uint64_t data_size);

// The dump of target into a new (or the existing) archive at
// archive_path; "" on success, else the first error. still_allowed, when
// given, is asked again once every thread of target is stopped, and the
// core is dropped when it no longer holds. A core written for an app has
// only the room that app may use on the partition (data_room.h). The pid
// forms hold the process of pid first.
std::string i_oxu_process_coredump64(const ProcessHandle& target,
                                     const std::string& archive_path, const char* password,
                                     const LiveCoreSource::StillAllowed& still_allowed = {},
                                     DataWriter writer = DataWriter::kRoot);
std::string i_oxu_process_coredump64(int pid, const std::string& archive_path,
                                     const char* password);

// The whole request of the report server: policy, the process's
// architecture, the real-time monitor, then the dump. "" when the dump
// succeeded or was not wanted.
std::string oxu_process_coredump(const ProcessHandle& target, const std::string& archive_path,
                                 const char* password,
                                 const LiveCoreSource::StillAllowed& still_allowed = {},
                                 DataWriter writer = DataWriter::kRoot);
std::string oxu_process_coredump(int pid, const std::string& archive_path, const char* password);

#endif  // OXU_CORE_DUMP_H_
