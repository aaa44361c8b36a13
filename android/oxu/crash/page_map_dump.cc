/*
 * Writes two views of a process's page tables into a folder: a binary one with the page-map
 * entries as the kernel gives them, and a text one that pairs each present page with its page
 * flags. generate_pagemap_data walks the process's maps line by line and hands each mapping to
 * ParsePagemap, which reads that range of the page map in chunks. Output goes through Write, and
 * one Dump per file carries the descriptors and the byte counts. Once a count would pass the
 * limit, the dump is marked full, and that ends the loops at every level.
 */
#include "page_map_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <string>

#include <android-base/file.h>
#include <android-base/unique_fd.h>

#include "oxd_log.h"
#include "oxd_property.h"

namespace {

using android::base::unique_fd;

constexpr uint64_t kPage = 4096;
constexpr size_t kChunk = 4096;
constexpr uint64_t kPresent = 1ull << 63;
// The low 55 bits of an entry hold the page frame number when the present bit is set.
constexpr uint64_t kFrameMask = (1ull << 55) - 1;
constexpr int kSystemUid = 1000;

// Bound of each file, in MiB: a process with huge address reservations
// would otherwise fill the data partition with its page map.
constexpr char kLimitProperty[] = "persist.vendor.qrn.oxu.pagemap.max_mb";
constexpr int kDefaultLimitMb = 64;

// State of one output file. The descriptors are borrowed: generate_pagemap_data owns them and must
// outlive this.
struct Dump {
  int out;
  int pagemap;
  int kpageflags;
  uint64_t written = 0;
  uint64_t scanned = 0;  // page-map bytes read: huge reservations cost reads too
  uint64_t limit = 0;
  // Sticky: once set, Write refuses everything and the walk over the mappings stops.
  bool full = false;
};

// A piece that would cross the limit is dropped whole, so the file never exceeds it. False means
// either the bound or a failed write; only the bound sets full.
bool Write(Dump& dump, const void* buf, size_t len) {
  if (dump.full) return false;
  if (dump.written + len > dump.limit) {
    dump.full = true;
    OXD_LOGE("%s: page map dump stops at its bound of %llu bytes\n", "write_to_output",
             static_cast<unsigned long long>(dump.limit));
    return false;
  }
  dump.written += len;
  if (!android::base::WriteFully(dump.out, buf, len)) {
    OXD_LOGE("%s, buf: %.*s", "write_to_output", static_cast<int>(len),
             static_cast<const char*>(buf));
    return false;
  }
  return true;
}

bool WriteText(Dump& dump, const std::string& text) {
  return Write(dump, text.data(), text.size());
}

// Dumps count pages from start, and returns -1 on a failed seek, read or write or at the bound.
// The page map has one 8-byte entry per virtual page, so start 0x10000 is page 16 and its entry
// lies at byte 128.
int ParsePagemap(Dump& dump, uint64_t start, uint64_t count, bool raw) {
  off64_t at = static_cast<off64_t>(start / kPage * 8);
  if (lseek64(dump.pagemap, at, SEEK_SET) != at) {
    OXD_LOGE("Fail to lseek64: idx: %llx\n", static_cast<unsigned long long>(at));
    return -1;
  }
  // A run of absent pages becomes a single " *" line: present, absent, absent gives one entry line
  // and one star. The flag lives across chunks, so a long run is not starred again at each chunk.
  bool in_absent_run = false;
  uint64_t left = count * 8;
  uint64_t address = start;
  uint8_t chunk[kChunk];
  while (left > 0) {
    size_t want = left < kChunk ? static_cast<size_t>(left) : kChunk;
    ssize_t got = TEMP_FAILURE_RETRY(read(dump.pagemap, chunk, want));
    if (got < 0) {
      OXD_LOGE("Fail to read pagemap item\n");
      return -1;
    }
    if (got == 0) break;  // the map ended under us
    dump.scanned += static_cast<uint64_t>(got);
    // The summary writes almost nothing for absent pages, so the written count alone would let a
    // huge empty reservation be read to its end.
    if (dump.scanned > dump.limit) {
      dump.full = true;
      OXD_LOGE("%s: page map dump stops at its bound of %llu bytes\n", "parse_pagemap",
               static_cast<unsigned long long>(dump.limit));
      return -1;
    }
    if (raw) {
      if (!Write(dump, chunk, static_cast<size_t>(got))) {
        OXD_LOGE("Fail to write pagemap data to output\n");
        return -1;
      }
    } else {
      for (size_t k = 0; k + 8 <= static_cast<size_t>(got); k += 8) {
        uint64_t entry;
        memcpy(&entry, chunk + k, sizeof(entry));
        if (entry & kPresent) {
          // All ones stands for unknown flags. It stays when the frame number is zero, as the
          // kernel reports it to readers without the privilege to see frames, or when the lookup
          // fails.
          uint64_t flags = ~0ull;
          uint64_t frame = entry & kFrameMask;
          if (frame != 0) {
            off64_t pos = static_cast<off64_t>(frame * 8);
            // One 8-byte word per frame: frame 0x1234 is at byte 0x91a0.
            if (lseek64(dump.kpageflags, pos, SEEK_SET) != pos) {
              OXD_LOGE("Fail to lseek64: idx: %lx\n", static_cast<unsigned long>(pos));
            } else if (TEMP_FAILURE_RETRY(read(dump.kpageflags, &flags, 8)) != 8) {
              OXD_LOGE("Fail to read kpageflags item for PFN #%lu\n",
                       static_cast<unsigned long>(frame));
              // A short read may have overwritten part of the value.
              flags = ~0ull;
            }
          }
          char line[80];
          // Entry k / 8 of the chunk: k = 16 is the third page, 8192 bytes past address.
          snprintf(line, sizeof(line), "[%12" PRIx64 "] : %016" PRIx64 ", %016" PRIx64 "\n",
                   address + k / 8 * kPage, entry, flags);
          if (!WriteText(dump, line)) return -1;
          in_absent_run = false;
        } else if (!in_absent_run) {
          if (!WriteText(dump, " *\n")) return -1;
          in_absent_run = true;
        }
      }
    }
    address += static_cast<uint64_t>(got) / 8 * kPage;
    left -= static_cast<uint64_t>(got);
  }
  return 0;
}

}  // namespace

int generate_pagemap_data(const char* folder, const char* name, int pid, bool raw) {
  char path[512];
  snprintf(path, sizeof(path), "%s/%s.%s-%d", folder, name, raw ? "RAW" : "SUMMARY_KPAGEFLAGS",
           pid);
  // Created for the owner alone and opened to the group only after the dump is complete. A
  // symbolic link at this path is refused.
  unique_fd out(TEMP_FAILURE_RETRY(open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)));
  if (out < 0) {
    int error = errno;
    OXD_LOGE("Fail to open output file: %s\n", path);
    OXD_LOGE("%s: Copy from pid:%d failed(%d), %s", "generate_pagemap_data", pid, error,
             strerror(error));
    return error;
  }
  std::string maps_path = "/proc/" + std::to_string(pid) + "/maps";
  std::string pagemap_path = "/proc/" + std::to_string(pid) + "/pagemap";
  std::unique_ptr<FILE, int (*)(FILE*)> maps(fopen(maps_path.c_str(), "re"), fclose);
  unique_fd pagemap(TEMP_FAILURE_RETRY(open(pagemap_path.c_str(), O_RDONLY | O_CLOEXEC)));
  unique_fd kpageflags(TEMP_FAILURE_RETRY(open("/proc/kpageflags", O_RDONLY | O_CLOEXEC)));
  // All three inputs are required for both forms, although the raw one never reads the page flags.
  const char* failed = maps == nullptr ? "Fail to open process map: %s\n"
                       : pagemap < 0    ? "Fail to open pagemap: %s\n"
                       : kpageflags < 0 ? "Fail to open kpageflags: %s\n"
                                        : nullptr;
  if (failed != nullptr) {
    int error = errno;
    OXD_LOGE(failed, maps == nullptr ? maps_path.c_str()
                     : pagemap < 0   ? pagemap_path.c_str()
                                     : "/proc/kpageflags");
    OXD_LOGE("%s: Copy from pid:%d failed(%d), %s", "generate_pagemap_data", pid, error,
             strerror(error));
    return error;
  }
  Dump dump = {out.get(), pagemap.get(), kpageflags.get()};
  int limit_mb = oxd_property_int(kLimitProperty).value_or(kDefaultLimitMb);
  // Zero or a negative setting falls back to the default; a setting of 1 gives 1048576 bytes.
  dump.limit = static_cast<uint64_t>(limit_mb > 0 ? limit_mb : kDefaultLimitMb) << 20;
  const std::string start_line = "\n" + std::string(69, '=') + "  [START]\n";
  const std::string rule = std::string(69, '-') + "||\n";
  const std::string end_line = std::string(69, '=') + "  [END] \n\n\n";
  char line[1024];
  while (!dump.full && fgets(line, sizeof(line), maps.get()) != nullptr) {
    unsigned long long start, end;
    char perms[5];
    int used = 0;
    // %n is not counted in the result, so 3 is a full match. A nonzero used shows that the fields
    // after the permissions matched too, and marks where the mapping's name begins.
    if (sscanf(line, "%llx-%llx %4s %*x %*x:%*x %*d%n", &start, &end, perms, &used) < 3 ||
        used == 0) {
      OXD_LOGE("Failed to parse line: %s!\n", line);
      continue;
    }
    const char* mapping = line + used;
    while (*mapping == ' ' || *mapping == '\t') ++mapping;
    std::string mapping_name = mapping;
    // A name that lost its newline, because the line overran the buffer, is left blank, so the
    // heading still ends its line.
    if (mapping_name.empty() || mapping_name.back() != '\n') mapping_name = "\n";
    uint64_t count = (end - start) / kPage;
    if (count == 0) continue;
    int result;
    if (raw) {
      char header[64];
      snprintf(header, sizeof(header), "[%12llx]----[%12llx]", start, end);
      // The entries follow this header directly, with no separator; a reader gets their length
      // from the range, 8 bytes per page.
      if (!WriteText(dump, header)) continue;
      result = ParsePagemap(dump, start, count, true);
    } else {
      char head[96];
      snprintf(head, sizeof(head), "[%12llx] - [%12llx] [%s] : ", start, end, perms);
      if (!WriteText(dump, start_line) || !WriteText(dump, head + mapping_name)) continue;
      WriteText(dump, rule);
      result = ParsePagemap(dump, start, count, false);
      // A mapping that was cut short has no [END] line.
      if (result == 0) WriteText(dump, end_line);
    }
    if (result != 0) OXD_LOGE("parse pagemap fail\n");
  }
  // The page map tells where a process keeps its data: readable by the
  // system group, not by every app.
  fchmod(out.get(), 0640);
  fchown(out.get(), kSystemUid, kSystemUid);
  // Success also covers a dump cut at its bound or one with mappings that could not be read; only
  // a failed open is reported to the caller.
  return 0;
}

// Each call reads the maps afresh and has its own bound, so a failure in the raw file does not
// keep the summary from being written.
int do_predump(oxd_report_record* record) {
  OXD_LOGI("predump starts");
  generate_pagemap_data(record->db_path, "PROCESS_PAGEMAP", record->pid, true);
  generate_pagemap_data(record->db_path, "PROCESS_PAGEMAP", record->pid, false);
  OXD_LOGI("predump ends");
  return 1;
}
