// Entry points of the daemon's settings, package and pre-dump code that the
// event loop calls. Their full bodies come with those parts of the daemon.
#ifndef OXU_PENDING_PARTS_H_
#define OXU_PENDING_PARTS_H_

void oxd_update_log_status();
void init_oxd_setting();
void reinit_oxd_setting();
void prop_change();
void oxd_copy_file_from_tmpfs();
void pre_dump_hang_info();

// The native-crash intake's worker body.
void handle_request(int connection);

#endif  // OXU_PENDING_PARTS_H_
