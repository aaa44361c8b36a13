// Offline unwinding of the crashed thread from the exception driver's
// snapshot (registers, the stack above sp, the process's map text), with
// the snapshot kept as files of the exception package.
#ifndef OXU_OFFLINE_UNWIND_H_
#define OXU_OFFLINE_UNWIND_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <unwindstack/Unwinder.h>

#include "report_record.h"
#include "thread_regs.h"
#include "thread_snapshot_request.h"

inline constexpr size_t kMaxUnwindFrames = 128;

// A thread as the driver hands it out.
struct oxd_thread_snapshot {
  oxd_thread_regs regs = {};
  std::vector<uint8_t> stack;  // from sp upwards
  std::string maps;            // "/proc/<pid>/maps" lines
};

// Fills the record's backtrace from the driver's snapshot of its tid.
void ne_direct_unwind(oxd_report_record* record);

// Keeps the snapshot in the package and unwinds it; the backtrace text
// ("" when nothing was unwound). Also the seam for snapshots taken by tests.
std::string ne_unwind_snapshot(oxd_report_record* record, const oxd_thread_snapshot& snapshot);

// Appends one stack block to the package's PROCESS_STACK.
void dump_stack64(const oxd_report_record* record, uint64_t start, uint64_t length,
                  const uint8_t* buffer);

// The unwound frames as backtrace lines.
std::string dump_frames(const oxd_report_record* record, unwindstack::Unwinder* unwinder);

// The two rewrites of one frame line: the file offset of a vendor library
// added to its pc (maps_text: the snapshot's map lines), then the
// "(offset 0x...)" note taken out.
std::string add_elf_offset(const std::string& line, const std::string& maps_text);
std::string remove_offset_note(const std::string& line);

#endif  // OXU_OFFLINE_UNWIND_H_
