// A running process as a core source: every thread seized and interrupted
// while the source lives, registers through ptrace, memory through
// "/proc/<tgid>/mem". The threads run on, untraced, once it is destroyed.
#ifndef OXU_LIVE_CORE_SOURCE_H_
#define OXU_LIVE_CORE_SOURCE_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>

#include "core_source.h"
#include "process_handle.h"
#include "thread_seize.h"

class LiveCoreSource : public CoreSource {
 public:
  // Whether the held process may still be dumped, asked once every thread
  // of it is stopped.
  using StillAllowed = std::function<bool(const ProcessHandle&)>;

  // Holds the threads of target's process; null with the reason in *error
  // when the process cannot be held, is gone or, once all its threads are
  // stopped, no longer passes still_allowed (when given). Everything is read
  // through target's descriptors, so a reused pid is never read. Each
  // failure is also logged by the caller.
  static std::unique_ptr<LiveCoreSource> Hold(const ProcessHandle& target,
                                              const oxd_core_arch& arch, std::string* error,
                                              const StillAllowed& still_allowed = {});
  // The same for the process of pid, held from now on.
  static std::unique_ptr<LiveCoreSource> Hold(pid_t pid, const oxd_core_arch& arch,
                                              std::string* error);

  const oxd_core_arch& arch() const override { return arch_; }
  pid_t tgid() const override { return tgid_; }
  pid_t ppid() const override { return ppid_; }
  const std::vector<pid_t>& threads() const override { return tids_; }
  bool registers(pid_t tid, std::string* regs) const override;
  std::string comm() const override;
  std::string cmdline() const override;
  std::string maps() const override;
  bool auxv(std::string* bytes, std::string* error) const override;
  ssize_t read(uint64_t address, void* buffer, size_t length) const override;

 private:
  explicit LiveCoreSource(const oxd_core_arch& arch) : arch_(arch) {}
  std::string Proc(const char* name) const;

  const oxd_core_arch& arch_;
  pid_t tgid_ = 0;
  pid_t ppid_ = 0;
  std::vector<pid_t> tids_;
  std::vector<SeizedThread> held_;
  android::base::unique_fd proc_dir_;
  android::base::unique_fd mem_;
};

// Test seam: hook runs with the process's pid just before its threads are
// seized (null: nothing runs).
void oxd_set_core_seize_hook(void (*hook)(pid_t));

// Reads the tgid and ppid lines of a "/proc/<pid>/status" text; false with
// the reason when either is missing or below 1.
bool oxd_read_status_ids(const std::string& status, pid_t* tgid, pid_t* ppid,
                         std::string* error);

#endif  // OXU_LIVE_CORE_SOURCE_H_
