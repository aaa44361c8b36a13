// The tombstone sections read from the crashed process's memory: backtrace
// with the stack around each frame, memory around an address, and the
// memory map with the fault address marked.
#ifndef OXU_TOMBSTONE_SECTIONS_H_
#define OXU_TOMBSTONE_SECTIONS_H_

#include <cstdint>

#include <backtrace/BacktraceMap.h>
#include <unwindstack/Regs.h>

#include "report_record.h"
#include "tombstone_log.h"

// record, when given, receives the backtrace lines (and names the thread in
// failure logs).
void oxu_dump_backtrace_and_stack(log_t* log, int memory, unwindstack::Regs* regs,
                                  BacktraceMap* map, oxd_report_record* record);

void oxu_dump_stack_segment(log_t* log, BacktraceMap* map, uint64_t* cursor, size_t words,
                            int label, int memory);

void oxu_dump_memory(log_t* log, int memory, uint64_t address, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

void oxu_dump_all_maps(BacktraceMap* map, log_t* log, bool fault_known, uint64_t address);

#endif  // OXU_TOMBSTONE_SECTIONS_H_
