// Support library of the exception dump daemon: logging gate, build type,
// class/command names, socket names, process queries, peer checks, file and
// folder helpers and the dump writers. All calls are plain C; integers are
// 32-bit.
#ifndef LIBOXD_LIBOXD_H_
#define LIBOXD_LIBOXD_H_

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Log gate: the daemon logs only when the status is 1 and the route is
// 1 or 2 (Android log).
int get_oxu_log_status(void);
int oxu_log_route(void);
void set_oxu_log_status(int status);
void set_oxu_log_route(int route);

// ---- Build type, non-zero when true.
int oxu_load_is_eng_built(void);
int oxu_load_is_userdebug_built(void);
int oxu_load_is_user_built(void);
int oxu_load_is_customer_built(void);

// ---- Constant names. None contains ',' or '/'; unknown values give "UNKNOWN".
const char* oxu_get_class_name(int exp_class);
const char* oxu_get_exp_name(int level, int exp_class);
const char* oxu_oxd_get_cmd_type_name(int cmd_type);
const char* oxu_oxd_get_cmd_name(int cmd);

// Abstract socket names of the native-crash intake and the report server
// (the report server is asked with -1).
const char* oxu_get_socket_server_name(void);
const char* oxu_get_ps_socket_server_name(int which);

// ---- Processes.
// Task name (at most 15 characters) of pid into buf of size bytes; returns
// its length, below 0 on failure.
int oxu_get_process_name_by_pid(int pid, char* buf, size_t size);
// First argument of pid's command line into buf; 0 = success.
int read_cmdline(int pid, char* buf, size_t size);
// First process whose task name or first argument equals name; 0 = found.
int get_pid_by_name(int* pid, const char* name);

// ---- Policy.
int oxu_get_mode(void);
int oxd_dynamic_security_check(void);
int oxd_dynamic_coredump(void);
int is_convert_64(void);
// 1 when pid's executable starts with path_prefix (when given) and its
// SELinux context equals context (when given); 0 otherwise or when neither
// is given.
int check_socket(int pid, const char* path_prefix, const char* context);
int is_mp(void);

// Asks the running daemon for its busy workers: 80 bytes, four 20-byte
// entries (start time 64-bit, worker pid, exception pid, class). Returns 0,
// below 0 when the daemon cannot be asked.
int oxu_exception_running_64(void* buf80);
// Asks the running daemon to re-read its prebuilt package list. 0 = done,
// 1 = the daemon did not answer. The value is the exit status of
// "oxu_oxd --reinit".
int rtt_oxu_reinit(int unused);
// Current local time text into buf; 0 = success.
int rtt_get_system_time(int clock, int format, char* buf, int size);

// ---- Files. Writes under /proc and /sys go to kernel nodes; see README.
int fop_file_is_exist(const char* path);
int dir_is_exist(const char* path);
int fop_file_read_string(const char* path, char* buf, int size);
int fop_file_write_string(const char* path, const char* text);
int fop_file_write_string_append(const char* path, const char* text);
int fop_file_write_two_string(const char* path1, const char* path2, const char* text);
int fop_ftruncate_size_to_0(const char* path);
int fop_copy_file(const char* source, const char* target);
int fop_append_file(const char* source, const char* target);
// Reads exactly len bytes unless the peer closes first; waits at most
// seconds for each piece. Returns the bytes read, below 0 on error or
// time-out.
int fop_safe_read_timeout(int fd, void* buf, size_t len, int seconds);
// Writes all len bytes; below 0 on failure.
int fop_safe_write(int fd, const void* buf, size_t len);
int dop_create_dirs(const char* path, mode_t mode, int recursive);
int dop_create_dirs_relabel(const char* path, mode_t mode, int recursive);
// Removes path and everything under it through descriptors (README); 0
// when it is gone. A call does a bounded amount of work: -1 with errno
// EAGAIN when it stopped at that bound (call again for the rest), -1 with
// another errno when something cannot be removed.
int dop_delete_dir(const char* path);
// Copies source into target (at most size bytes with the terminator),
// replacing every from by to.
void oxu_replace_char(char* target, const char* source, char from, char to, size_t size);

// ---- Dump writers. The daemon fills the objects first.
struct oxu_userstack_info {
  uint32_t tid;
  uint32_t length;
  uint8_t stack[8192];
};
struct oxu_userthread_reg {
  uint32_t tid;
  uint32_t pad;
  uint64_t regs[38];
};
struct oxu_usersmaps_info {
  uint32_t pid;
  uint32_t length;
  char maps[65536];
};
extern struct oxu_userstack_info userstack_info;
extern struct oxu_userthread_reg userthread_reg;
extern int32_t RegLength;
extern struct oxu_usersmaps_info usersmaps_info;

// 34 registers (x0-x30, sp, pc, pstate) as text lines.
void dump_registers64(const uint64_t* regs, int fd);
int dumpUserSpaceRegStackInfo2File(int fd);
int dumpUserMapsInfo2File(int fd);

// Password of the protected archive entries: the address of this text is
// handed to the archive writer. Filled from the setting described in the
// README before main runs.
extern char ox_db_xx_secret[];

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
static_assert(sizeof(oxu_userstack_info) == 8200, "userstack_info layout");
static_assert(sizeof(oxu_userthread_reg) == 312, "userthread_reg layout");
static_assert(sizeof(oxu_usersmaps_info) == 65544, "usersmaps_info layout");
#endif

#endif  // LIBOXD_LIBOXD_H_
