/*
 * Unwinds the crashed thread from copies of its registers, stack and memory map supplied by the
 * exception driver, without attaching to the process. The raw pieces go into package files first,
 * then libunwindstack walks the stack copy as offline memory and the frames are formatted into
 * record->backtrace. The order is binding: the vendor frame correction and the signal stack search
 * read the map file back from the package. When the trace shows an abort inside ART's signal
 * handler, a second unwind starts from the registers saved in the signal frame and, if it yields
 * frames, replaces the first backtrace.
 */
#include "offline_unwind.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <sstream>

#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <unwindstack/Maps.h>
#include <unwindstack/Memory.h>

#include "exception_driver.h"
#include "liboxd.h"
#include "oxd_log.h"

namespace {

using android::base::unique_fd;

constexpr size_t kMapLineMax = 255;
// Where the runtime's signal frame lies below the end of the stack mapping,
// and where its machine context keeps the registers (user_pt_regs layout).
constexpr uint64_t kSignalFrameBelowEnd = 4576;
// The window ends 4576 - 4560 = 16 bytes short of the end of the mapping.
constexpr size_t kSignalFrameBytes = 4560;
// x0 lies at 184, so sp, the 32nd register, is at 184 + 31 * 8 = 432 and the pc at 440.
constexpr size_t kContextRegsAt = 184;

std::string PackageFile(const oxd_report_record* record, const char* name) {
  return std::string(record->db_path) + "/" + name;
}

// O_NOFOLLOW makes the open fail when the name is a symbolic link. Failures are logged here, so
// callers just test for a negative descriptor.
unique_fd OpenPackageFile(const oxd_report_record* record, const char* name, int flags,
                          mode_t mode) {
  std::string path = PackageFile(record, name);
  unique_fd fd(TEMP_FAILURE_RETRY(open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)));
  if (fd < 0) OXD_LOGE("open file fail (%s) (%s)\n", path.c_str(), strerror(errno));
  return fd;
}

// Appends, because UnwindSignalContext may add a second register set to the same file.
void DumpRegs(const oxd_report_record* record, const oxd_thread_regs& regs) {
  unique_fd fd = OpenPackageFile(record, "PROCESS_REGS", O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return;
  oxd_write_package_registers(fd.get(), regs);
  OXD_LOGI(" %s:dump regs ok\n", "dump_regs");
}

// The text is stored just as the driver gave it, including a last line cut short;
// ne_unwind_snapshot trims its own copy for parsing.
void DumpMaps(const oxd_report_record* record, const std::string& maps) {
  std::string path = PackageFile(record, "PROCESS_MAPS_RAW");
  unique_fd fd(TEMP_FAILURE_RETRY(
      open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644)));
  if (fd < 0) {
    OXD_LOGE("%s: fail to open %s ", "dump_maps", path.c_str());
    return;
  }
  if (!android::base::WriteFully(fd.get(), maps.data(), maps.size())) {
    OXD_LOGE("write %s error(%d):%s", path.c_str(), errno, strerror(errno));
  }
}

// Lines lose their newline and anything past 255 characters. An unterminated last line is still
// returned.
std::vector<std::string> MapLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line.substr(0, kMapLineMax));
  return lines;
}

// function serves only to name the caller in the log.
bool ReadMapsRaw(const oxd_report_record* record, const char* function, std::string* text) {
  std::string path = PackageFile(record, "PROCESS_MAPS_RAW");
  unique_fd fd(TEMP_FAILURE_RETRY(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)));
  if (fd < 0 || !android::base::ReadFdToString(fd.get(), text)) {
    OXD_LOGE("%s: failed to read force configuration file", function);
    return false;
  }
  return true;
}

// The memory covers just sp to sp + stack.size(), so the walk cannot follow a frame whose stack
// data lies beyond the copy. The register object is built afresh because unwinding changes it; the
// caller's regs stay intact. No register object gives an empty text, which callers treat as no
// backtrace.
std::string Unwind(const oxd_report_record* record, unwindstack::Maps* maps,
                   const oxd_thread_regs& regs, uint64_t sp, const std::vector<uint8_t>& stack) {
  std::unique_ptr<unwindstack::Regs> object = oxd_regs_object(regs);
  if (!object) return "";
  std::shared_ptr<unwindstack::Memory> memory =
      unwindstack::Memory::CreateOfflineMemory(stack.data(), sp, sp + stack.size());
  unwindstack::Unwinder unwinder(kMaxUnwindFrames, maps, object.get(), memory);
  unwinder.SetResolveNames(true);
  unwinder.SetDisplayBuildID(true);
  unwinder.Unwind();
  return dump_frames(record, &unwinder);
}

// The runtime's signal handler called abort: unwind again from the code the
// signal interrupted, whose context lies near the end of the stack mapping.
void UnwindSignalContext(oxd_report_record* record, unwindstack::Maps* maps, uint64_t sp,
                         const std::vector<uint8_t>& stack) {
  std::string text;
  if (!ReadMapsRaw(record, "get_signal_stack_end_addr", &text)) {
    OXD_LOGE("get_signal_stack_end_addr fail\n");
    return;
  }
  uint64_t start = 0, end = 0;
  bool found = false;
  for (const std::string& line : MapLines(text)) {
    char* rest = nullptr;
    start = strtoull(line.c_str(), &rest, 16);
    if (rest != nullptr && *rest == '-') end = strtoull(rest + 1, nullptr, 16);
    // Both bounds are strict: sp must lie inside the mapping, not on its first address.
    if (start < sp && sp < end) {
      found = true;
      break;
    }
  }
  if (!found) {
    OXD_LOGE("get_signal_stack_end_addr fail\n");
    return;
  }
  OXD_LOGI("stack_start:%08" PRIx64 "  stack_end:%08" PRIx64 "  sp:%08" PRIx64, start, end, sp);
  std::vector<uint8_t> frame(kSignalFrameBytes, 0);
  // With end 0x7ff0002000 the window starts at 0x7ff0000e20, as 4576 is 0x11e0.
  uint64_t at = end - kSignalFrameBelowEnd;
  for (size_t i = 0; i < frame.size(); ++i) {
    // Only bytes present in the snapshot are copied; the rest stay zero. In the example above, an
    // sp of 0x7ff0001000 leaves the first 0x1e0 = 480 bytes zero, the saved registers among them.
    if (at + i >= sp && at + i < sp + stack.size()) frame[i] = stack[at + i - sp];
  }
  // The signal frame is the runtime's arm64 one.
  oxd_thread_regs context;
  context.arch = &kCoreArchArm64;
  memcpy(context.bytes, frame.data() + kContextRegsAt, sizeof(context.bytes));
  // Indexes 0 to 30 are x0 to x30, 31 is sp and 32 is the pc.
  const uint64_t* r = reinterpret_cast<const uint64_t*>(context.bytes);
  if (unique_fd fd = OpenPackageFile(record, "PROCESS_REGS", O_WRONLY | O_CREAT | O_APPEND, 0600);
      fd >= 0) {
    for (int i = 0; i < 28; i += 4) {
      dprintf(fd.get(), " x%-2d %016" PRIx64 " x%-2d %016" PRIx64 " x%-2d %016" PRIx64
                        " x%-2d %016" PRIx64 "\n",
              i, r[i], i + 1, r[i + 1], i + 2, r[i + 2], i + 3, r[i + 3]);
    }
    dprintf(fd.get(), "PC(x32) %016" PRIx64 "\n\n", r[32]);
    OXD_LOGI(" %s:dump regs ok\n", "dump_uc_mcontext_regs");
  }
  // The snapshot's stack starts at the handler's sp. The interrupted code's frames start at this
  // other sp, so a fresh copy is asked of the driver.
  uint64_t context_sp = r[31];
  unique_fd driver = oxd_driver_open(kOxdDriverNode);
  std::vector<uint8_t> raw(kSnapshotStackBytes, 0);
  oxd_thread_stack_request request = {record->tid, 0, context_sp, kSnapshotStackBytes, 0,
                                      reinterpret_cast<uint64_t>(raw.data())};
  int result = driver < 0 ? -1
                          : oxd_driver_request(driver.get(), kGetThreadStackRaw, &request,
                                               sizeof(request));
  // A driver that cannot be opened also ends here, and record->backtrace keeps the first unwind.
  if (result != 0) {
    OXD_LOGE("OXUIOCTL_GET_THREAD_STACK_RAW fail:%d:(%s).\n", result, strerror(errno));
    return;
  }
  // The driver writes the length back into the request; the clamp keeps the vector from growing
  // beyond what was allocated.
  raw.resize(std::min(request.len, kSnapshotStackBytes));
  dump_stack64(record, context_sp, raw.size(), raw.data());
  std::string frames = Unwind(record, maps, context, context_sp, raw);
  // An empty second unwind must not wipe out the first one's frames.
  if (!frames.empty()) oxd_copy_text(record->backtrace, frames);
}

}  // namespace

// start only labels the addresses; the bytes come from buffer, which must hold length bytes or
// kSnapshotStackBytes, whichever is less. The heading gives the full length even when fewer rows
// follow.
void dump_stack64(const oxd_report_record* record, uint64_t start, uint64_t length,
                  const uint8_t* buffer) {
  unique_fd fd = OpenPackageFile(record, "PROCESS_STACK", O_RDWR | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  std::string text;
  char line[128];
  snprintf(line, sizeof(line), "stack (start:0x%016" PRIx64 " end:0x%016" PRIx64 ")\n\n", start,
           start + length);
  text += line;
  const uint64_t limit = std::min<uint64_t>(length, kSnapshotStackBytes);
  for (uint64_t offset = 0; offset < limit; offset += 32) {
    uint64_t words[4] = {};
    // The last row may be short. With a length of 40 the second row copies 8 bytes and its other
    // three words print as zero.
    memcpy(words, buffer + offset, std::min<uint64_t>(32, limit - offset));
    snprintf(line, sizeof(line), "0x%016" PRIx64 ":%016" PRIx64 " %016" PRIx64 " %016" PRIx64
                                 " %016" PRIx64 "\n",
             start + offset, words[0], words[1], words[2], words[3]);
    text += line;
  }
  text += "\n\n";
  android::base::WriteFully(fd.get(), text.data(), text.size());
  OXD_LOGI(" %s:dump stack ok\n", "dump_stack64");
}

std::string add_elf_offset(const std::string& line, const std::string& maps_text) {
  size_t at = line.find("/vendor");
  if (at == std::string::npos) return line;
  std::string lib = line.substr(at);
  // Map lines name the library only, not the frame's function note.
  std::string lib_path = lib.substr(0, lib.find(' '));
  for (const std::string& map_line : MapLines(maps_text)) {
    if (map_line.find(lib_path) == std::string::npos) continue;
    unsigned long start, end, offset = 0;
    char perms[5];
    int used = 0;
    // %n does not count towards sscanf's result, so 3 means start, end and permissions were read.
    // used then marks where the offset field begins. A line of any other shape counts as offset 0.
    if (sscanf(map_line.c_str(), "%lx-%lx %4[-rwxsp]%n", &start, &end, perms, &used) < 3 ||
        strlen(perms) != 4 || !isspace(static_cast<unsigned char>(map_line[used])) ||
        sscanf(map_line.c_str() + used, "%lx", &offset) != 1) {
      offset = 0;
    }
    OXD_LOGI("parse_elf_offset offset:%08lx", offset);
    // The first map line naming the library settles it: with offset 0 the pc stays as it is and
    // later segments are not looked at.
    if (offset == 0) return line;
    size_t pc = line.find("pc");
    size_t pc_value = line.find("pc ");
    if (pc == std::string::npos || pc_value == std::string::npos) continue;
    // The 3 skips "pc " to reach the hex digits.
    unsigned long value = strtoul(line.c_str() + pc_value + 3, nullptr, 16);
    char fixed[256];
    snprintf(fixed, sizeof(fixed), "%spc %016lx  %s", line.substr(0, pc).c_str(), value + offset,
             lib.c_str());
    return fixed;
  }
  return line;
}

// Turns "base.apk!libx.so (offset 0x2000) (f+8)" into "base.apk (f+8)": the cut runs from the '!',
// or from the note when there is none, and close + 2 lands on the next opening bracket. A note
// with no bracketed part after it is kept.
std::string remove_offset_note(const std::string& line) {
  size_t note = line.find("(offset 0x");
  if (note == std::string::npos) return line;
  size_t close = line.find(") (", note);
  if (close == std::string::npos) return line;
  size_t bang = line.find('!');
  size_t from = bang != std::string::npos ? bang : note;
  // A '!' after the note belongs to something else, such as a C++ operator name, and cutting from
  // there would go backwards.
  if (from > close) return line;
  return line.substr(0, from) + " " + line.substr(close + 2);
}

std::string dump_frames(const oxd_report_record* record, unwindstack::Unwinder* unwinder) {
  std::string text;
  std::string maps_text;
  bool maps_read = false;
  for (size_t i = 0; i < unwinder->NumFrames(); ++i) {
    std::string line = unwinder->FormatFrame(i);
    if (line.find("/vendor") != std::string::npos) {
      // The map file is read at the first vendor frame and reused; after a failed read the next
      // vendor frame tries again.
      if (!maps_read) maps_read = ReadMapsRaw(record, "add_elf_offset", &maps_text);
      if (maps_read) line = add_elf_offset(line, maps_text);
    }
    // Comes after the pc correction, which carries the library's offset note over into its result.
    line = remove_offset_note(line);
    text += "  " + line + "\n";
    OXD_LOGI("  %s", line.c_str());
  }
  return text;
}

// The raw files are written before the steps that can fail, so they are in the package even when
// no backtrace results. The returned text is that of the first unwind, also when the signal
// context has since replaced record->backtrace.
std::string ne_unwind_snapshot(oxd_report_record* record, const oxd_thread_snapshot& snapshot) {
  DumpRegs(record, snapshot.regs);
  DumpMaps(record, snapshot.maps);
  std::unique_ptr<unwindstack::Regs> object = oxd_regs_object(snapshot.regs);
  if (!object) return "";
  uint64_t sp = object->sp();
  uint64_t length = snapshot.stack.size();
  OXD_LOGI("stack start(%" PRIx64 "),end(%" PRIx64 "),length(%" PRIx64 ")\n", sp, sp + length,
           length);
  dump_stack64(record, sp, length, snapshot.stack.data());
  // The driver's map text is cut at its buffer's size, often mid-line: a
  // partial last line would fail the whole parse, so it is left out.
  std::string whole_lines = snapshot.maps;
  // "a\nb\nc" is cut to "a\nb\n". Text with no newline at all becomes empty.
  if (!whole_lines.empty() && whole_lines.back() != '\n') {
    size_t last = whole_lines.rfind('\n');
    whole_lines.erase(last == std::string::npos ? 0 : last + 1);
  }
  unwindstack::BufferMaps maps(whole_lines.c_str());
  if (!maps.Parse()) {
    OXD_LOGE("maps_->Parse()==false\n");
    return "";
  }
  std::string text = Unwind(record, &maps, snapshot.regs, sp, snapshot.stack);
  if (!text.empty()) oxd_copy_text(record->backtrace, text);
  // Both names must appear: the handler alone does not show that the process aborted from within
  // it.
  if (text.find("art::SignalChain::Handler") != std::string::npos &&
      text.find("abort") != std::string::npos) {
    OXD_LOGI("Java process call abort\n");
    UnwindSignalContext(record, &maps, sp, snapshot.stack);
  }
  return text;
}

// Failures are only logged, and record->backtrace then keeps what it held.
void ne_direct_unwind(oxd_report_record* record) {
  OXD_LOGI("%s start\n", "ne_direct_unwind");
  unique_fd driver = oxd_driver_open(kOxdDriverNode);
  if (driver < 0) {
    OXD_LOGE("%s: open device failed, %s\n", "get_unwind_info", strerror(errno));
  } else {
    std::vector<uint8_t> regs(kSnapshotRegsBytes, 0);
    oxd_thread_snapshot snapshot;
    snapshot.stack.assign(kSnapshotStackBytes, 0);
    std::vector<char> maps(kSnapshotMapsBytes, 0);
    // The buffers are passed as 64-bit addresses, so the vectors must not be resized before the
    // request has returned.
    oxd_thread_rms_request request = {record->tid,
                                      0,
                                      reinterpret_cast<uint64_t>(regs.data()),
                                      kSnapshotStackBytes,
                                      0,
                                      reinterpret_cast<uint64_t>(snapshot.stack.data()),
                                      kSnapshotMapsBytes,
                                      0,
                                      reinterpret_cast<uint64_t>(maps.data())};
    int result = oxd_driver_request(driver.get(), kGetThreadRms, &request, sizeof(request));
    if (result != 0) {
      OXD_LOGE("OXUIOCTL_GET_THREAD_RMS fail:%d:(%s).\n", result, strerror(errno));
    } else {
      memcpy(snapshot.regs.bytes, regs.data(), sizeof(snapshot.regs.bytes));
      // The raw bytes do not tell their own layout, so the architecture is taken from the process.
      snapshot.regs.arch = &oxd_process_arch(record->pid);
      // The driver's length is trusted no further than the buffer.
      snapshot.stack.resize(std::min(request.stack_len, kSnapshotStackBytes));
      // The buffer was zeroed, so the text ends at the first zero byte, or at the buffer's end
      // when the driver filled it completely.
      snapshot.maps.assign(maps.data(), strnlen(maps.data(), maps.size()));
      ne_unwind_snapshot(record, snapshot);
    }
  }
  OXD_LOGI("%s end\n", "ne_direct_unwind");
}
