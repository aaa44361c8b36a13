// The temporary-folder cleaner: a helper that removes what no process holds
// in the temporary folder (package_hold.h). It runs at start-up and again
// whenever a worker ended without reaching the end of its session (a kill),
// so the package such a worker opened does not wait for the next start.
#ifndef OXU_TEMP_FOLDER_CLEANER_H_
#define OXU_TEMP_FOLDER_CLEANER_H_

#include <sys/types.h>

// The helper's body: waits for the data partition, then removes.
void* delete_temp_folder(void*);
// Starts the cleaner helper; while one runs, one more run follows its end.
void oxd_start_temp_cleaner();
// The loop reaped pid: when it was the cleaner, a run asked for meanwhile
// starts now.
void oxd_temp_cleaner_reaped(pid_t pid);

#endif  // OXU_TEMP_FOLDER_CLEANER_H_
