// The page-map dump of a crashed process: which pages of each mapping are
// present, raw and with the kernel's page flags, as two package files.
#ifndef OXU_PAGE_MAP_DUMP_H_
#define OXU_PAGE_MAP_DUMP_H_

#include "report_record.h"

// Writes "PROCESS_PAGEMAP.RAW-<pid>" and ".SUMMARY_KPAGEFLAGS-<pid>" into
// the package folder. Always 1.
int do_predump(oxd_report_record* record);

// One of the two files; 0 on success, else an error number.
int generate_pagemap_data(const char* folder, const char* name, int pid, bool raw);

#endif  // OXU_PAGE_MAP_DUMP_H_
