// The main text of a reported exception, one writer per kind of report.
// Each opens the package's main text file, writes the header, its lines
// (asking the client for the data items it lacks) and the footer; 0 on
// success, -1 when the main file cannot be opened.
#ifndef OXU_REPORT_DUMPS_H_
#define OXU_REPORT_DUMPS_H_

#include "report_record.h"

int dump_sys_report_info(oxd_report_record* record, int connection);
int dump_resmon_info(oxd_report_record* record, int connection, uint32_t kind);
int dump_modem_warning_info(oxd_report_record* record, int connection, uint32_t kind);
int dump_db_only(oxd_report_record* record, int connection, uint32_t seq);
int dump_wtf_warning_info(oxd_report_record* record, int connection, uint32_t kind);
int dump_exp_info(oxd_report_record* record, int connection, uint32_t kind);

#endif  // OXU_REPORT_DUMPS_H_
