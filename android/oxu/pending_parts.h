// Entry points of the daemon's package, core-dump, pre-dump, slog, vendor
// service and policy code that the servers call. Those parts are not in this
// build: each entry point here logs that it is missing and returns the
// failure (or the neutral answer) its callers handle.
#ifndef OXU_PENDING_PARTS_H_
#define OXU_PENDING_PARTS_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "oxd_cmd_record.h"
#include "report_record.h"

// ---- Package open, filter and completion.
void oxd_copy_file_from_tmpfs();
// 0 when the data partition is ready.
int oxd_wait_decrypt();
void get_force_red_screen_status();
void dal_ui_clean();
// 1 = the report deserves a package, 0 = skip it.
int oxd_report_filter(const oxd_cmd_record* request);
// Opens the package folder (record->db_path) and its main text file, and
// takes the worker's dashboard entry. The main text descriptor, -1 on failure.
int oxd_report_dump_open(oxd_report_record* record);
std::string get_curr_log_temp_file();
// Name of a report kind: 11 FATAL, 12 Exception, 13 Warning, 14 DB dump.
const char* get_msg_exp_name(uint32_t kind);
void oxd_report_complete(oxd_report_record* record);
// 1 when packages of this build are deleted once written.
int is_commercial();

// ---- Client data protocol and the dumpstate step.
// Asks the client for the process name; 0 when module was filled.
int get_process_name_by_sfd(char* module, size_t size, int connection);
int oxd_report_dump_header(oxd_report_record* record, int main_fd);
int oxd_report_dump_footer(oxd_report_record* record, int main_fd);
// Asks the client for data item `item` and writes prefix, the data and
// suffix to the main text file.
int oxd_report_dump_cmd(oxd_report_record* record, int main_fd, int connection, uint32_t item,
                        const char* prefix, const char* suffix);
int oxd_report_dumpstate(oxd_report_record* record, int pid, int tid, uint32_t exp_class);

// ---- Native-crash sessions: the core forwarder's (1 when it ran to its
// end) and the crash dumper's (0 when the package text was written).
int oxd_ne_core_session(oxd_report_record* record, int connection);
int oxd_crash_dump_session(oxd_report_record* record, int connection);

// ---- Core dump of a live process; empty on success, else the reason.
std::string oxu_process_coredump(int pid, const std::string& log_temp_file, const char* secret);

// ---- Runs argv (never through a shell) with its output in output_path,
// for at most timeout_seconds; 0 on success.
int copy_process(const std::vector<std::string>& argv, const std::string& output_path,
                 int timeout_seconds);

// ---- Pre-dumps, slog and vendor copies.
void pre_dump_hang_info();
void pre_dump_log_file();
void copy_data_to_vendor();
void copy_slog(int arg);
void* create_data_oxu_exp(void*);

// ---- Vendor service: "name=value" texts set vendor properties.
int send_service(const std::string& text);
void oxd_set_vendor_prop(const char* name);
void oxu_callback_to_client();

// ---- Process policy and the prebuilt package list.
void oxd_config_get_prebuilt_packages();
int oxd_is_untrusted_label(int pid);
int oxd_is_prebuilt_package(const char* module);
// 1 when module may be reported (the white list is off or lists it).
int oxd_is_white_list_process(const char* module);
void change_mode_for_security(const char* path, mode_t mode);

#endif  // OXU_PENDING_PARTS_H_
