/*
 * Writes an ELF core of a running process into an entry of a package archive. A full request
 * enters through oxu_process_coredump, which applies the policy and the real-time monitor, and
 * goes on to i_oxu_process_coredump64, which finds the architecture, opens the archive, holds the
 * threads and hands oxd_write_core a callback that counts bytes and checks room. oxd_write_core
 * takes maps, notes and memory from a CoreSource and sends them out in file order, so sizes and
 * offsets are worked out before the first byte leaves. The first text kept in a McdError becomes
 * the result of the dump.
 */
#include "core_dump.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <algorithm>
#include <optional>
#include <memory>
#include <sstream>

#include "crash_session_shared.h"
#include "data_room.h"
#include "elf_core_format.h"
#include "exception_driver.h"
#include "live_core_source.h"
#include "oxd_log.h"
#include "oxd_property.h"
#include "package_archive.h"
#include "package_main_text.h"
#include "proc_text.h"

#define MCD_LOG(prio, ...) OXD_LOG_TAGGED("OXU/manual_coredump", prio, __VA_ARGS__)
#define MCD_LOGE(...) MCD_LOG(ANDROID_LOG_ERROR, __VA_ARGS__)

namespace {

constexpr size_t kChunk = 65536;
constexpr size_t kMapLineMax = 1023;
constexpr int kRtMonitorDumping = 1200;
constexpr char kCoreMaxProperty[] = "persist.vendor.qrn.oxu.core.max_mb";
// Used when the property is unset or negative.
constexpr uint64_t kCoreMaxDefaultMb = 1024;
constexpr char kCoreShareProperty[] = "persist.vendor.qrn.oxu.core.data_percent";
// Used when the property is unset or outside 0 to 100.
constexpr uint64_t kCoreShareDefault = 10;
// How often, in bytes written, the room left on the partition is checked.
constexpr uint64_t kRoomCheckBytes = 1 << 20;

// The mask works only while kCorePage is a power of two. A value already on a page boundary is
// unchanged.
uint64_t PageUp(uint64_t value) { return (value + kCorePage - 1) & ~(kCorePage - 1); }

// The two device nodes must match the whole path, while the other two names may stand anywhere in
// it.
bool LeftOutPath(const std::string& path) {
  return path == "/dev/exm0" || path == "/dev/mali0" || path.find("dmabuf") != std::string::npos ||
         path.find("cfi shadow") != std::string::npos;
}

std::string ProcessInfo(const CoreSource& source) {
  oxd_elf_prpsinfo info = {};
  info.sname = 'R';
  std::string comm = source.comm();
  snprintf(info.fname, sizeof(info.fname), "%s", comm.empty() ? "<unknown>" : comm.c_str());
  // Cut one byte short of the field, so the zeroed struct keeps a terminator after the longest
  // command line. The NULs between arguments then become spaces, or a reader would see only the
  // first argument.
  std::string args = source.cmdline().substr(0, sizeof(info.psargs) - 1);
  for (char& c : args) {
    if (c == '\0') c = ' ';
  }
  memcpy(info.psargs, args.data(), args.size());
  return std::string(reinterpret_cast<const char*>(&info), sizeof(info));
}

// Builds the body of one thread status note in a zeroed buffer of the architecture's full size:
// the head first, then the general registers. What follows the registers stays zero; on arm64 they
// are 272 of the 392 bytes.
std::string ThreadStatus(const CoreSource& source, pid_t tid) {
  const oxd_core_arch& arch = source.arch();
  std::string status(arch.prstatus_size, '\0');
  oxd_elf_prstatus_head head = {};
  head.pid = tid;
  head.ppid = source.ppid();
  head.pgrp = 1;
  memcpy(status.data(), &head, sizeof(head));
  std::string regs;
  // A thread whose registers cannot be read still gets a note, with its tid and zero registers,
  // and the dump goes on.
  if (!source.registers(tid, &regs)) {
    MCD_LOGE("Can't query tid %d regset, %s", tid, strerror(errno));
    return status;
  }
  memcpy(status.data() + sizeof(head), regs.data(), std::min(regs.size(), arch.regs_size));
  // The same bytes seen as 64-bit words, so that pc_index can pick the program counter for the
  // log: word 32 on arm64, word 16 on x86_64.
  uint64_t words[64] = {};
  memcpy(words, regs.data(), std::min(regs.size(), sizeof(words)));
  MCD_LOG(ANDROID_LOG_ERROR, "tid: %d pc: 0x%" PRIx64 " x0:0x%" PRIx64, tid, words[arch.pc_index],
          words[0]);
  return status;
}

// The real-time monitor kick of the core dump, with its own messages.
void KickRtMonitor(int seconds) {
  android::base::unique_fd fd = oxd_driver_open(kRtMonitorNode);
  // The kick is optional: when the node cannot be opened this is logged and the dump goes on.
  if (fd < 0) {
    MCD_LOGE("RT Monitor ERROR: open %s failed\n", kRtMonitorNode);
    return;
  }
  MCD_LOG(ANDROID_LOG_DEBUG, "OXUIOCTL_RT_MON_Kick IOCTL: %d\n", seconds);
  // The request carries the seconds with bit 0x1000 set, so 1200 (0x4b0) is sent as 0x14b0.
  oxd_driver_request_value(fd.get(), kRtMonitorKick, static_cast<unsigned long>(seconds | 0x1000));
}

// Opens the process pid and runs dump on it; a process that cannot be opened
// gets the open's error as the dump's message.
template <typename Dump>
std::string with_process(int pid, Dump dump) {
  std::string error;
  std::optional<ProcessHandle> target = ProcessHandle::Open(pid, &error);
  if (!target) {
    McdError failed;
    mcd_error(&failed, "%s", error.c_str());
    return failed.text();
  }
  return dump(*target);
}

}  // namespace

void McdError::record(const std::string& text) {
  // An empty text_ is the mark for "no error yet", so the first text stays and later ones change
  // nothing.
  if (text_.empty()) text_ = text.substr(0, 255);
}

void mcd_error(McdError* holder, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  MCD_LOGE("%s", text);
  holder->record(text);
}

bool oxd_core_regions(const std::string& maps, std::vector<CoreRegion>* regions, McdError* error) {
  regions->clear();
  std::istringstream in(maps);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, kMapLineMax);
    unsigned long long start = 0, end = 0;
    char perms[5] = {};
    int used = 0;
    // The skipped fields and %n do not count, so a full match returns 3. used is set only when the
    // inode was matched too, which is why a line that ends early is caught by used == 0. In
    // "7000-9000 r-xp 00000000 fd:00 12 /system/bin/app" it ends up just after the 12.
    if (sscanf(line.c_str(), "%llx-%llx %4s %*x %*x:%*x %*d%n", &start, &end, perms, &used) < 3 ||
        used == 0) {
      continue;
    }
    // Tested before the region is added, so exactly kCoreRegionsMax regions are accepted and the
    // next one fails.
    if (regions->size() == kCoreRegionsMax) {
      mcd_error(error, "Too many memory region");
      return false;
    }
    CoreRegion region;
    region.start = start;
    region.end = end;
    // With fewer than four permission characters the flags stay false, and oxd_plan_core_regions
    // then leaves the region's bytes out.
    if (strlen(perms) == 4) {
      region.read = perms[0] == 'r';
      region.write = perms[1] == 'w';
      region.execute = perms[2] == 'x';
    }
    // An anonymous mapping has nothing after the inode and gets an empty path.
    size_t at = line.find_first_not_of(" \t", static_cast<size_t>(used));
    region.path = at == std::string::npos ? "" : line.substr(at);
    regions->push_back(std::move(region));
  }
  if (regions->empty()) {
    mcd_error(error, "Can't load process map, kernel thread?");
    return false;
  }
  return true;
}

// Searches from the end of the list, so the first match is the last program mapping. A result of 0
// switches the uasan rule off, because no region starts below 0.
uint64_t skip_uasan_segment(const std::vector<CoreRegion>& regions) {
  if (oxd_build_fingerprint("ro.build.fingerprint").find("uasan") == std::string::npos) return 0;
  for (auto it = regions.rbegin(); it != regions.rend(); ++it) {
    const std::string& path = it->path;
    if (path.find("/vendor/bin/") != std::string::npos ||
        (path.find("/system/bin/") != std::string::npos &&
         path.find("/system/bin/linker64") == std::string::npos)) {
      return it->start;
    }
  }
  return 0;
}

// Sets filesz to the full size or to 0, never to a part, and keeps every region in the list so
// that the core still shows its address range.
void oxd_plan_core_regions(std::vector<CoreRegion>* regions, uint64_t uasan_skip) {
  for (CoreRegion& region : *regions) {
    uint64_t size = region.end - region.start;
    region.filesz = size;
    // The limit below the program is the lower one: a 20 MiB mapping there is left out, while
    // elsewhere a region of up to 100 MiB, that size included, is copied.
    if (size > kCoreUasanRegionMax && region.start < uasan_skip) {
      MCD_LOGE("set memory(start:%" PRIx64 ", end: %" PRIx64 ") filesz to 0", region.start,
               region.end);
      region.filesz = 0;
    } else if (LeftOutPath(region.path) ||
               !(region.read || region.write || region.execute) || size > kCoreRegionMax) {
      region.filesz = 0;
    }
  }
}

bool notewrite(McdError* error, const std::function<bool(const void*, size_t)>& out,
               const std::string& note) {
  if (out(note.data(), note.size())) return true;
  mcd_error(error, "Can't writ elf note, %s", strerror(errno));
  return false;
}

// The file is laid out as the ELF header, the note program header, one load header per region, the
// notes, padding up to a page, then the memory of the regions in list order. out is called in just
// that order and never goes back, so the list and its filesz values must not change once the
// headers are built.
bool oxd_write_core(const CoreSource& source, uint64_t uasan_skip,
                    const std::function<bool(const void*, size_t)>& out, McdError* error) {
  const oxd_core_arch& arch = source.arch();
  std::vector<CoreRegion> regions;
  if (!oxd_core_regions(source.maps(), &regions, error)) return false;
  // A uasan_skip other than 0 from the caller wins; 0 means it is worked out from the regions.
  oxd_plan_core_regions(&regions, uasan_skip ? uasan_skip : skip_uasan_segment(regions));
  for (const CoreRegion& region : regions) {
    uint64_t memsz = region.end - region.start;
    // Load offsets are running sums of filesz from a page boundary, so one uneven size would shift
    // all later segments off their alignment.
    if (region.filesz % kCorePage != 0 || memsz % kCorePage != 0) {
      mcd_error(error, "LOAD segment %p size %d not align", reinterpret_cast<void*>(region.start),
                static_cast<int>(memsz));
      return false;
    }
  }
  std::string auxv;
  std::string auxv_error;
  if (!source.auxv(&auxv, &auxv_error)) {
    mcd_error(error, "%s", auxv_error.c_str());
    return false;
  }
  // The notes are built in memory first because their total size goes into a header that is
  // written before them.
  std::vector<std::string> notes = {oxd_core_note("CORE", kNtPrpsinfo, ProcessInfo(source)),
                                    oxd_core_note("CORE", kNtAuxv, auxv)};
  for (pid_t tid : source.threads()) {
    notes.push_back(oxd_core_note("CORE", kNtPrstatus, ThreadStatus(source, tid)));
  }
  uint64_t notes_size = 0;
  for (const std::string& note : notes) notes_size += note.size();
  MCD_LOGE("notes_size: 0x%x", static_cast<unsigned>(notes_size));

  // The extra program header is the one for the notes. Two regions give three headers, 64 + 3 * 56
  // = 232 bytes in ELF64, and the notes start there.
  const uint64_t headers = sizeof(oxd_elf64_header) + sizeof(oxd_elf64_phdr) * (regions.size() + 1);
  const uint64_t data_start = PageUp(headers + notes_size);
  oxd_elf64_header header = oxd_core_elf_header(arch.machine, static_cast<uint16_t>(
                                                                  regions.size() + 1));
  // The ELF header counts program headers in 16 bits. With one taken by the notes, 65534 regions
  // are the most that fit, fewer than kCoreRegionsMax lets through.
  if (regions.size() + 1 > 0xffff) {
    mcd_error(error, "Too many memory region");
    return false;
  }
  if (!out(&header, sizeof(header))) {
    mcd_error(error, "Write elf header failed, %s", strerror(errno));
    return false;
  }
  oxd_elf64_phdr note_header = {};
  note_header.type = kPtNote;
  note_header.offset = headers;
  note_header.filesz = notes_size;
  if (!out(&note_header, sizeof(note_header))) {
    mcd_error(error, "Can't write note header, %s", strerror(errno));
    return false;
  }
  std::string loads;
  uint64_t offset = data_start;
  for (const CoreRegion& region : regions) {
    oxd_elf64_phdr load = {};
    load.type = kPtLoad;
    load.flags = kPfRead | (region.execute ? kPfExecute : 0) | (region.write ? kPfWrite : 0);
    load.offset = offset;
    load.vaddr = region.start;
    load.filesz = region.filesz;
    load.memsz = region.end - region.start;
    load.align = kCorePage;
    loads.append(reinterpret_cast<const char*>(&load), sizeof(load));
    // A left-out region adds nothing, so it shares its offset with the next one. With data_start
    // 0x2000 and filesz 0x3000, 0 and 0x1000, the offsets are 0x2000, 0x5000 and 0x5000.
    offset += region.filesz;
  }
  if (!out(loads.data(), loads.size())) {
    mcd_error(error, "Can't write load headers, %s", strerror(errno));
    return false;
  }
  for (const std::string& note : notes) notewrite(error, out, note);
  // Fills the gap between the notes and data_start, so that the first region lands on the offset
  // its load header gives.
  std::string padding(data_start - headers - notes_size, '\0');
  if (!out(padding.data(), padding.size())) {
    mcd_error(error, "Can't write output file, %s", strerror(errno));
    return false;
  }
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[kChunk]);
  for (const CoreRegion& region : regions) {
    // The last chunk may be short: a region of 102400 bytes goes out as 65536 and then 36864. A
    // region with filesz 0 skips the loop.
    for (uint64_t done = 0; done < region.filesz; done += kChunk) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, region.filesz - done));
      ssize_t got = source.read(region.start + done, chunk.get(), want);
      if (got != static_cast<ssize_t>(want)) {
        // A file mapping cut short, a guard page: what cannot be read
        // becomes zeros, page by page, so the layout is kept and the
        // readable pages of the chunk are not lost with the others.
        MCD_LOGE("Can't read memory region vaddr %" PRIx64 ", p_filesz %" PRIu64 ", errno: %s",
                 region.start, region.filesz, strerror(errno));
        for (size_t page = 0; page < want; page += kCorePage) {
          size_t size = std::min<size_t>(kCorePage, want - page);
          if (source.read(region.start + done + page, chunk.get() + page, size) !=
              static_cast<ssize_t>(size)) {
            memset(chunk.get() + page, 0, size);
          }
        }
      }
      // The full chunk goes out even when parts of it were unreadable, since the load headers
      // already promise filesz bytes.
      if (!out(chunk.get(), want)) {
        mcd_error(error, "Can't write output file, %s", strerror(errno));
        return false;
      }
    }
  }
  return true;
}

uint64_t oxd_core_request_bound(uint64_t data_size) {
  std::optional<int> mb = oxd_property_int(kCoreMaxProperty);
  std::optional<int> percent = oxd_property_int(kCoreShareProperty);
  // The property is in MiB, hence the shift by 20. A value of 0 is accepted and gives a bound that
  // no core fits in.
  const uint64_t max = (mb && *mb >= 0 ? static_cast<uint64_t>(*mb) : kCoreMaxDefaultMb) << 20;
  const uint64_t share =
      percent && *percent >= 0 && *percent <= 100 ? static_cast<uint64_t>(*percent)
                                                  : kCoreShareDefault;
  // Dividing first keeps the product from overflowing, also for UINT64_MAX, which stands for an
  // unknown size and leaves max to decide. With the defaults, 5,000,000,000 bytes give
  // 500,000,000, while 64,000,000,000 give the 1 GiB maximum.
  return std::min(max, data_size / 100 * share);
}

std::string i_oxu_process_coredump64(int pid, const std::string& archive_path,
                                     const char* password) {
  return with_process(pid, [&](const ProcessHandle& target) {
    return i_oxu_process_coredump64(target, archive_path, password);
  });
}

std::string i_oxu_process_coredump64(const ProcessHandle& target,
                                     const std::string& archive_path, const char* password,
                                     const LiveCoreSource::StillAllowed& still_allowed,
                                     DataWriter writer) {
  const pid_t pid = target.pid();
  MCD_LOGE("sizeof(struct elf_prstatus64): 0x%zu", static_cast<size_t>(392));
  MCD_LOGE("sizeof(struct elf_prstatus): 0x%zu", static_cast<size_t>(392));
  McdError error;
  std::string exe_error;
  const oxd_core_arch* arch = nullptr;
  {
    // The architecture comes from the process's own program, not the build.
    std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    android::base::unique_fd fd = target.OpenProc("exe", O_RDONLY);
    if (fd < 0) {
      mcd_error(&error, "Can't open file %s, %s", exe.c_str(), strerror(errno));
      return error.text();
    }
    uint8_t head[20] = {};
    // arch stays null after a short read, for a 32-bit program and for an unknown machine. Unlike
    // oxd_process_arch there is no fall back to the native one: the dump ends here, before the
    // archive is touched.
    if (TEMP_FAILURE_RETRY(read(fd.get(), head, sizeof(head))) == sizeof(head) && head[4] == 2) {
      arch = oxd_core_arch_of(static_cast<uint16_t>(head[18] | head[19] << 8));
    }
  }
  if (arch == nullptr) {
    mcd_error(&error, "Doesn't support to dump this machine's core file.");
    return error.text();
  }
  // Must be asked before the archive is opened, since afterwards a file made by this dump could
  // not be told from an older one, and the cleanup below deletes only the former.
  bool existed = access(archive_path.c_str(), F_OK) == 0;
  std::unique_ptr<PackageArchive> archive = PackageArchive::Open(archive_path, password);
  if (archive == nullptr) {
    mcd_error(&error, "%s: Crate zip file failed %s, %s", "i_oxu_process_coredump64",
              archive_path.c_str(), strerror(errno));
    return error.text();
  }
  if (archive->OpenEntry(kCoreDumpEntry) != 0) {
    mcd_error(&error, "%s: error to create %s file in zip file %s", "i_oxu_process_coredump64",
              kCoreDumpEntry, archive_path.c_str());
  } else {
    std::string hold_error;
    std::unique_ptr<LiveCoreSource> source = LiveCoreSource::Hold(target, *arch, &hold_error, still_allowed);
    if (source == nullptr) {
      mcd_error(&error, "%s", hold_error.c_str());
    } else {
      // The core is bounded, and it stops (and is dropped) before its spool
      // and compressed copy would take the partition's floor.
      const std::string folder = archive_path.substr(0, archive_path.rfind('/') + 1);
      std::optional<DataSpace> space = oxd_space_of(folder);
      const uint64_t bound = oxd_core_request_bound(space ? space->size : UINT64_MAX);
      uint64_t written = 0;
      uint64_t checked = 0;
      // The result is not looked at, because the error holder shared with the callback decides
      // below whether the entry is kept.
      oxd_write_core(*source, 0,
                     [&](const void* data, size_t size) {
                       // written never exceeds bound, so the subtraction cannot wrap, whereas
                       // written + size could. The message recorded here is the one returned; what
                       // oxd_write_core adds after the failed write is only logged.
                       if (size > bound - written) {
                         mcd_error(&error, "core of %d passes its bound of %" PRIu64
                                   " bytes, dropped", pid, bound);
                         return false;
                       }
                       written += size;
                       // The first write is checked at once, later ones after each further MiB,
                       // which spares a look at the partition for every chunk.
                       if (checked == 0 || written - checked >= kRoomCheckBytes) {
                         checked = written;
                         // Room for a second copy of what is written so far, with 1/64 on top, and
                         // for two more check intervals. At 64 MiB written this asks for 64 + 1 +
                         // 2 = 67 MiB.
                         const uint64_t more = written + written / 64 + 2 * kRoomCheckBytes;
                         if (!oxd_room_left(folder, more)) {
                           mcd_error(&error, "core of %d dropped: it would leave the data "
                                     "partition less than 10M free", pid);
                           return false;
                         }
                         // The first check is the same for every caller; this one adds the limit
                         // of the writer, and the two are kept apart so that each has its own
                         // message.
                         if (!oxd_room_left(folder, more, writer)) {
                           mcd_error(&error, "core of %d dropped: it would take more of the "
                                     "data partition than the app that asked may use", pid);
                           return false;
                         }
                       }
                       return archive->Write(data, size) == 0;
                     },
                     &error);
      // The threads run on before the entry is compressed.
      source.reset();
    }
  }
  // An empty holder means that the whole core was accepted. Closing can still fail, and that error
  // is then returned.
  if (error.empty()) {
    if (archive->CloseEntry() != 0) {
      MCD_LOGE("zipCloseFileInZip %s fail, error:%d", kCoreDumpEntry, -1);
      mcd_error(&error, "%s: error in closing %s in the zip file %s", "i_oxu_process_coredump64",
                kCoreDumpEntry, archive_path.c_str());
    }
    if (archive->Close(nullptr) != 0) {
      mcd_error(&error, "%s: error in closing zip file %s", "i_oxu_process_coredump64",
                archive_path.c_str());
      if (!existed) unlink(archive_path.c_str());
    }
    return error.empty() ? "" : error.text();
  }
  // Reached when the entry could not be opened, the threads could not be held or the write failed.
  // The entry is given up before the archive is closed.
  archive->AbandonEntry();
  archive->Close(nullptr);
  // An archive that was there before keeps what it had.
  if (!existed) unlink(archive_path.c_str());
  return error.text();
}

std::string oxu_process_coredump(int pid, const std::string& archive_path, const char* password) {
  return with_process(pid, [&](const ProcessHandle& target) {
    return oxu_process_coredump(target, archive_path, password);
  });
}

std::string oxu_process_coredump(const ProcessHandle& target, const std::string& archive_path,
                                 const char* password,
                                 const LiveCoreSource::StillAllowed& still_allowed,
                                 DataWriter writer) {
  const pid_t pid = target.pid();
  // On such a load only the value "enable" lets the dump run. An unset property reads as "default"
  // and the request ends with "", just as a successful one does.
  if (oxu_load_is_user_built() &&
      oxd_property("persist.vendor.oxuv.core.dump", "default") != "enable") {
    MCD_LOGE("Can't manual coredump\n");
    return "";
  }
  MCD_LOGE("start manual coredump");
  struct sched_param param = {};
  // A long dump should not run at real-time priority. The change holds for the calling thread and
  // is not undone here; a failure is only logged.
  if (sched_setscheduler(0, SCHED_OTHER, &param) != 0) {
    OXD_LOGE("oxu_process_coredump sched_setscheduler fail\n");
  }
  McdError error;
  std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  android::base::unique_fd fd = target.OpenProc("exe", O_RDONLY);
  if (fd < 0) {
    mcd_error(&error, "Can't open file %s, %s", exe.c_str(), strerror(errno));
    return error.text();
  }
  uint8_t ident[7] = {};
  // Stays false when the program cannot be read, and the request then ends with the 32-bit
  // message.
  bool is64 = false;
  if (TEMP_FAILURE_RETRY(read(fd.get(), ident, sizeof(ident))) <= 0) {
    MCD_LOGE("Cannot identify it's 32 or 64 process.");
  } else {
    is64 = ident[4] == 2;
  }
  // The first argument, as far as 1,023 bytes.
  std::string cmdline = target.ReadProc("cmdline");
  // The length 2 is needed because the literal would otherwise end at its leading NUL. With
  // neither character found, the minimum turns npos into 1023.
  cmdline = cmdline.substr(0, std::min(cmdline.find_first_of(std::string("\0\n", 2)),
                                       static_cast<size_t>(1023)));
  bool watched = cmdline.find("system_server") != std::string::npos ||
                 cmdline.find("surfaceflinger") != std::string::npos ||
                 cmdline.find("logd") != std::string::npos;
  // The longer time must be set before the threads are stopped and the normal one restored after
  // the dump, whether it worked or not, so a return added between the two kicks would leave the
  // long time in force.
  if (watched) KickRtMonitor(kRtMonitorDumping);
  if (is64) {
    // The process already held: a number another process has taken since
    // is never dumped.
    std::string text =
        i_oxu_process_coredump64(target, archive_path, password, still_allowed, writer);
    // The text was logged when the error arose, so it is recorded directly and not sent through
    // mcd_error again.
    if (!text.empty()) error.record(text);
  } else {
    mcd_error(&error, "Doesn't support to dump 32bits core file with 64bits debuggerd.");
  }
  if (watched) KickRtMonitor(kRtMonitorNormal);
  return error.text();
}
