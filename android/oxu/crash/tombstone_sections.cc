#include "tombstone_sections.h"

#include <unistd.h>

#include <backtrace/Backtrace.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "oxd_log.h"

namespace {

constexpr size_t kMemoryBytes = 256;
constexpr size_t kWord = 8;

std::string MapAddress(uint64_t address) {
  char text[24];
  snprintf(text, sizeof(text), "%08x'%08x", static_cast<uint32_t>(address >> 32),
           static_cast<uint32_t>(address));
  return text;
}

constexpr ssize_t kSeekFailed = -2;

// Reads up to len bytes at address; the count, -1 on a read error,
// kSeekFailed (logged) when the seek does not land there.
ssize_t ReadAt(int memory, uint64_t address, void* buf, size_t len, const char* function) {
  if (lseek64(memory, static_cast<off64_t>(address), SEEK_SET) !=
      static_cast<off64_t>(address)) {
    OXD_LOGE("%s: lseek64:0x%zu fail, errno:%d\n", function, static_cast<size_t>(address), errno);
    return kSeekFailed;
  }
  return TEMP_FAILURE_RETRY(read(memory, buf, len));
}

}  // namespace

void oxu_dump_stack_segment(log_t* log, BacktraceMap* map, uint64_t* cursor, size_t words,
                            int label, int memory) {
  uint64_t values[16];
  if (words > 16) words = 16;
  ssize_t got = ReadAt(memory, *cursor, values, words * kWord, "oxu_dump_stack_segment");
  if (got < 1) return;
  size_t whole = static_cast<size_t>(got) / kWord;
  for (size_t i = 0; i < whole; ++i) {
    std::string line = "    ";
    char cell[64];
    if (i == 0 && label >= 0) {
      snprintf(cell, sizeof(cell), "#%02d  ", label);
      line += cell;
    } else {
      line += "     ";
    }
    snprintf(cell, sizeof(cell), "%016llx  %016llx", static_cast<unsigned long long>(*cursor),
             static_cast<unsigned long long>(values[i]));
    line += cell;
    backtrace_map_t entry;
    map->FillIn(values[i], &entry);
    if (entry.end != 0 && !entry.Name().empty()) {
      line += "  " + entry.Name();
      uint64_t offset = 0;
      std::string function = map->GetFunctionName(values[i], &offset);
      if (!function.empty()) {
        line += " (" + function;
        if (offset != 0) {
          snprintf(cell, sizeof(cell), "+%lu", static_cast<unsigned long>(offset));
          line += cell;
        }
        line += ")";
      }
    }
    _LOG(log, STACK, "%s\n", line.c_str());
    *cursor += kWord;
  }
}

void oxu_dump_backtrace_and_stack(log_t* log, int memory, unwindstack::Regs* regs,
                                  BacktraceMap* map, oxd_report_record* record) {
  std::vector<backtrace_frame_data_t> frames;
  BacktraceUnwindError error;
  if (!Backtrace::Unwind(regs, map, &frames, 0, nullptr, &error)) {
    OXD_LOGE("Backtrace::Unwind failed of pid:%d. tid:%d\n", record ? record->pid : -1,
             record ? record->tid : log->current_tid);
    return;
  }
  if (frames.empty()) {
    OXD_LOGE("%s:Backtrace::Unwind frame size 0\n", "oxu_dump_backtrace_and_stack");
    return;
  }
  _LOG(log, BACKTRACE, "\nbacktrace:\n");
  std::string text;
  for (const backtrace_frame_data_t& frame : frames) {
    std::string line = "    " + Backtrace::FormatFrameData(&frame) + "\n";
    _LOG(log, BACKTRACE, "%s", line.c_str());
    text += line;
  }
  if (record != nullptr) oxd_copy_text(record->backtrace, text);

  size_t first = frames.size(), last = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].sp == 0) continue;
    if (first == frames.size()) first = i;
    last = i;
  }
  if (first == frames.size()) return;
  _LOG(log, STACK, "\nstack:\n");
  uint64_t cursor = frames[first].sp - 128;
  oxu_dump_stack_segment(log, map, &cursor, 16, -1, memory);
  for (size_t i = first; i <= last; ++i) {
    const backtrace_frame_data_t& frame = frames[i];
    if (cursor != frame.sp) {
      _LOG(log, STACK, "         ........  ........\n");
      cursor = frame.sp;
    }
    if (i < last) {
      size_t words = frame.stack_size / kWord;
      if (words < 1) words = 1;
      oxu_dump_stack_segment(log, map, &cursor, words, static_cast<int>(i), memory);
    } else {
      oxu_dump_stack_segment(log, map, &cursor, 16, static_cast<int>(i), memory);
      if (cursor < frame.sp + frame.stack_size) _LOG(log, STACK, "         ........  ........\n");
    }
  }
}

void oxu_dump_memory(log_t* log, int memory, uint64_t address, const char* format, ...) {
  char label[256];
  va_list args;
  va_start(args, format);
  vsnprintf(label, sizeof(label), format, args);
  va_end(args);

  uint64_t start = address & ~static_cast<uint64_t>(kWord - 1);
  if (address >= 4128) start -= 32;
  if (start < 4096 || start > 0x3FFFFFFFFFFFFF00ull) return;

  uint8_t bytes[kMemoryBytes] = {};
  ssize_t got = ReadAt(memory, start, bytes, sizeof(bytes), "oxu_dump_memory");
  if (got < 1) return;
  size_t count = static_cast<size_t>(got);
  _LOG(log, MEMORY, "\n%s\n", label);
  if (count % kWord != 0) {
    OXD_LOGE("Bytes read %zu, is not a multiple of %zu", count, kWord);
    count &= ~(kWord - 1);
  }
  if (count >= kWord && count <= kMemoryBytes - kWord) {
    ssize_t more = ReadAt(memory, start + count, bytes + count, sizeof(bytes) - count,
                          "oxu_dump_memory");
    if (more == kSeekFailed) return;
    if (more > 0) {
      count += static_cast<size_t>(more);
      if (count % kWord != 0) {
        OXD_LOGE("Bytes after second read %zu, is not a multiple of %zu", count, kWord);
        count &= ~(kWord - 1);
      }
    }
  }
  for (size_t line = 0; line < kMemoryBytes / 16; ++line) {
    char text[128], shown[17];
    uint64_t line_address = start + line * 16;
    int at = snprintf(text, sizeof(text), "    %016llx",
                      static_cast<unsigned long long>(line_address));
    for (size_t w = 0; w < 2; ++w) {
      size_t offset = line * 16 + w * kWord;
      if (offset + kWord <= count) {
        uint64_t word;
        memcpy(&word, bytes + offset, sizeof(word));
        at += snprintf(text + at, sizeof(text) - at, " %016llx",
                       static_cast<unsigned long long>(word));
        for (size_t b = 0; b < kWord; ++b) {
          uint8_t c = bytes[offset + b];
          shown[w * kWord + b] = (c >= 0x20 && c <= 0x7e) ? static_cast<char>(c) : '.';
        }
      } else {
        at += snprintf(text + at, sizeof(text) - at, " ----------------");
        memset(shown + w * kWord, '.', kWord);
      }
    }
    shown[16] = '\0';
    _LOG(log, MEMORY, "%s  %s\n", text, shown);
  }
}

void oxu_dump_all_maps(BacktraceMap* map, log_t* log, bool fault_known, uint64_t address) {
  ScopedBacktraceMapIteratorLock lock(map);
  _LOG(log, MAPS, "\n");
  bool pending = false;
  if (fault_known) {
    _LOG(log, MAPS, "memory map: (fault address prefixed with --->)\n");
    auto first = map->begin();
    if (map->size() > 0 && address < (*first)->start) {
      _LOG(log, MAPS, "--->Fault address falls at %s before any mapped regions\n",
           MapAddress(address).c_str());
    } else {
      pending = true;
    }
  } else {
    _LOG(log, MAPS, "memory map:\n");
  }
  for (auto it = map->begin(); it != map->end(); ++it) {
    const backtrace_map_t* entry = *it;
    std::string line = "    ";
    if (pending) {
      if (entry->start > address) {
        _LOG(log, MAPS, "--->Fault address falls at %s between mapped regions\n",
             MapAddress(address).c_str());
        pending = false;
      } else if (entry->end > address) {
        line = "--->";
        pending = false;
      }
    }
    line += MapAddress(entry->start) + "-" + MapAddress(entry->end - 1) + " ";
    line += (entry->flags & PROT_READ) ? 'r' : '-';
    line += (entry->flags & PROT_WRITE) ? 'w' : '-';
    line += (entry->flags & PROT_EXEC) ? 'x' : '-';
    char cell[64];
    snprintf(cell, sizeof(cell), "  %8lx  %8lx", static_cast<unsigned long>(entry->offset),
             static_cast<unsigned long>(entry->end - entry->start));
    line += cell;
    std::string name = entry->Name();
    if (!name.empty()) line += "  " + name;
    if (entry->load_bias != 0) {
      if (name.empty()) line += " ";
      snprintf(cell, sizeof(cell), " (load bias 0x%lx)", static_cast<unsigned long>(entry->load_bias));
      line += cell;
    }
    _LOG(log, MAPS, "%s\n", line.c_str());
  }
  if (pending) {
    _LOG(log, MAPS, "--->Fault address falls at %s after any mapped regions\n",
         MapAddress(address).c_str());
  }
}
