// Actions of the configuration commands. Each takes the command's argument,
// checks it, and changes the settings, the persistent properties, the
// driver and the vendor side's properties. Results: as each names.
#ifndef OXU_CONFIG_ACTIONS_H_
#define OXU_CONFIG_ACTIONS_H_

// 0 on success, -1 when the property cannot be set.
int oxd_config_switch_dal_and_vibrate(int value);
void oxd_config_set_db_count(int count);
void oxd_config_set_fatal_db_count(int count);
void oxd_config_switch_exp_level(int level);
// 1 when a mode 1-4 was applied, 0 otherwise.
int oxd_config_change_mode(int mode);
void oxd_config_filter_3party(int value);
// 0 on success, -1 for an invalid argument.
int oxd_config_switch_wtf(int value);
int oxd_config_switch_log_status(int value);
int oxd_config_switch_ftrace(int value);
int oxd_config_set_swt_flag(int value);
void oxd_dump_bugreport(int value);

#endif  // OXU_CONFIG_ACTIONS_H_
