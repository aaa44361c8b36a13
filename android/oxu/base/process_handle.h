// One process, held by descriptors taken once: a pidfd and its /proc
// folder. Every later step (reading its status, program and memory, seizing
// it, signalling it) goes through them, so a pid number that is reused by
// another process between two steps is never acted on: the pidfd still
// names the first process, and its /proc folder stops answering once that
// process is gone.
#ifndef OXU_PROCESS_HANDLE_H_
#define OXU_PROCESS_HANDLE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include <android-base/unique_fd.h>

class ProcessHandle {
 public:
  // The process of pid (a thread id names its process); nullopt with the
  // reason in *error when there is none.
  static std::optional<ProcessHandle> Open(pid_t pid, std::string* error);

  pid_t pid() const { return pid_; }
  int pidfd() const { return pidfd_.get(); }
  int proc_dir() const { return proc_dir_.get(); }

  // Whether the process still runs (not yet reaped). A check made through
  // the /proc folder and followed by alive() was of this process.
  bool alive() const;

  // Opens a file of the process's /proc folder (flags | O_CLOEXEC).
  android::base::unique_fd OpenProc(const char* name, int flags) const;
  // The whole text of a /proc file; "" when it cannot be read.
  std::string ReadProc(const char* name) const;
  // The owner of the process's /proc files: its effective ids while it is
  // dumpable, root's once it is not (a set-id program, PR_SET_DUMPABLE 0).
  bool ProcOwner(struct stat* st) const;

 private:
  ProcessHandle() = default;

  pid_t pid_ = 0;
  android::base::unique_fd pidfd_;
  android::base::unique_fd proc_dir_;
};

// The four ids (real, effective, saved, file system) of a "Uid:" or "Gid:"
// line of a /proc status text; false when the line is missing or short.
bool oxd_status_ids(const std::string& status, const char* key, unsigned long ids[4]);

#endif  // OXU_PROCESS_HANDLE_H_
