// The daemon's settings: the settings record, the force configuration read
// from "/system_ext/etc/oxu-config", the exception folders and the commit id.
// All of it is owned by the main thread; workers get a copy at fork time.
#ifndef OXU_OXD_SETTINGS_H_
#define OXU_OXD_SETTINGS_H_

#include <cstdint>
#include <string>

inline constexpr char kOxdConfigFile[] = "/system_ext/etc/oxu-config";
inline constexpr char kOxdCommitFile[] = "/system_ext/etc/oxu-commit";
inline constexpr char kOxdFileTreeList[] = "/data/oxu_exp/file_tree.txt";

inline constexpr char kModeProperty[] = "persist.vendor.qrn.oxu.mode";
inline constexpr char kDalProperty[] = "persist.vendor.qrn.oxu.dal";
inline constexpr char kExpLevelProperty[] = "persist.vendor.qrn.oxu.explevel";
inline constexpr char kDbCountProperty[] = "persist.vendor.oxu.db.count";
inline constexpr char kFatalDbCountProperty[] = "persist.vendor.oxu.fatal_db.count";
inline constexpr char kFilterProperty[] = "persist.vendor.qrn.oxu.filter";

// Driver requests on "/dev/oxd0".
inline constexpr unsigned long kOxdSetModeRequest = 0x80047006;
inline constexpr unsigned long kOxdForceRedScreenRequest = 0x8004700b;
inline constexpr unsigned long kOxdForceExceptionRequest = 0x8004700f;
inline constexpr unsigned long kOxdDumpStatusRequest = 0x80047015;
inline constexpr unsigned long kRtMonitorKickRequest = 0x8004700a;

struct oxd_setting {
  int32_t dal_enable;
  int32_t db_count;
  int32_t fatal_db_count;
  int32_t db_storage;
  int32_t mode;
  uint8_t exp_level;
  int32_t smp;
  int driver_fd;        // "/dev/oxd0", read-only; -1 when it cannot be opened
  int vibrator_fds[3];  // enable or duration; activate; state; -1 when absent
};

inline constexpr int kWhiteListEntries = 20;
inline constexpr int kWhiteListEntrySize = 64;

struct oxd_force_config {
  int32_t force_mode = -1;  // -1 = none
  uint8_t anr = 0;
  uint8_t ee = 0;
  uint8_t ne = 0;
  uint8_t je = 0;
  uint8_t force_core = 0;
  int32_t exp_dir_switch = 0;
  uint8_t set_commercial = 0;
  uint8_t split_full_ramdump = 0;
  uint8_t set_customer = 0;
  uint8_t white_list = 0;
  char white_list_entries[kWhiteListEntries][kWhiteListEntrySize] = {};
  int32_t white_list_count = 0;
};

extern oxd_setting g_oxd_setting;
extern oxd_force_config g_oxd_force_config;

// Exception folders chosen by the folder switch; empty when the switch has
// a value with no folders.
struct oxd_folders {
  std::string root;
  std::string db_history;
  std::string temp;
};
const oxd_folders& oxd_exception_folders();
// Folders of a folder-switch value (0 and 1 have folders).
oxd_folders oxd_folders_for_switch(int exp_dir_switch);

// The commit id written into every package; empty when unknown.
const std::string& oxd_commit_id();

// Start-up, re-initialisation and event-loop entry points.
void oxd_update_log_status();
void init_oxd_setting();
void reinit_oxd_setting();
void prop_change();
void ChangeOXUWorkMode(int mode);
void oxd_update_db_count(int mode);
// Logs the settings record as start-up does.
void oxd_log_setting();

#endif  // OXU_OXD_SETTINGS_H_
