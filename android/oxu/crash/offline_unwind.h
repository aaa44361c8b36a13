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

inline constexpr unsigned long kGetThreadRms = 0x40307013;
inline constexpr unsigned long kGetThreadStackRaw = 0x40207014;
inline constexpr size_t kSnapshotRegsBytes = 336;
inline constexpr uint32_t kSnapshotStackBytes = 8192;
inline constexpr uint32_t kSnapshotMapsBytes = 65536;
inline constexpr size_t kMaxUnwindFrames = 128;

struct __attribute__((packed)) oxd_thread_rms_request {
  int32_t tid;
  uint32_t pad0;
  uint64_t regs;  // address of a kSnapshotRegsBytes buffer
  uint32_t stack_len;
  uint32_t pad1;
  uint64_t stack;  // address of a kSnapshotStackBytes buffer
  uint32_t maps_len;
  uint32_t pad2;
  uint64_t maps;  // address of a kSnapshotMapsBytes buffer
};
static_assert(sizeof(oxd_thread_rms_request) == 48, "snapshot request is 48 bytes");
static_assert(offsetof(oxd_thread_rms_request, stack_len) == 16, "stack length offset");
static_assert(offsetof(oxd_thread_rms_request, maps) == 40, "maps buffer offset");

struct __attribute__((packed)) oxd_thread_stack_request {
  int32_t tid;
  uint32_t pad0;
  uint64_t from;  // stack address to copy from
  uint32_t len;
  uint32_t pad1;
  uint64_t buffer;
};
static_assert(sizeof(oxd_thread_stack_request) == 32, "raw stack request is 32 bytes");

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
