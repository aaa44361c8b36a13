// Which processes the daemon reports on: the white list of the force
// configuration and the list of prebuilt packages.
#ifndef OXU_PROCESS_POLICY_H_
#define OXU_PROCESS_POLICY_H_

inline constexpr int kPrebuiltPackageMax = 500;
inline constexpr int kPrebuiltNameMax = 60;

// 1 when the white list is off, or when module contains one of its
// non-empty entries; else 0.
int oxd_is_white_list_process(const char* module);

// 1 when module is a prebuilt package or one of its processes ("<package>:<name>"),
// or when the list is empty.
int oxd_is_prebuilt_package(const char* module);

// (Re)fills the prebuilt package list from "/data/dumpsys/prepackages",
// first copied from "/data/system/packages.list" when it does not exist.
// 0 on success, else an error number.
int oxd_config_get_prebuilt_packages();

// 1 when the SELinux label of pid contains "untrusted_app"; 0 otherwise,
// also when the label cannot be read.
int oxd_is_untrusted_label(int pid);

// Permissions of a dump file (is_file) or folder: 0640 or 0750 with group
// 1000 on customer user builds; on other builds mode, unless it is 0.
void change_mode_for_security(const char* path, int is_file, int mode);

// The value of key in "<folder>/SYS_PROPERTIES" (lines "[name]: [value]")
// into value, at most size - 1 characters; value is left untouched when the
// list does not exist, and is emptied first otherwise.
void GetPropFromFile(const char* folder, const char* key, char* value, unsigned size);

// The same from other files (the daemon's folders inside a test's root).
int oxd_load_prebuilt_packages(const char* copy_path, const char* source_path);

#endif  // OXU_PROCESS_POLICY_H_
