// The init task's role: creates the gates a configuration names, starts each
// task with its named capabilities, and reports how each one ended, with
// the whole exit value a task passes through its parent capability.
//
// Configuration, one statement a line ('#' starts a comment):
//   gate NAME                      create a gate
//   task NAME PROGRAM [ARG...]     a task running PROGRAM
//   cap TASK CAPNAME GATE [server] give TASK the gate as CAPNAME (at most 16
//                                  characters); "server" adds the right to
//                                  bind it
//   set TASK KEY=VALUE             environment setting of TASK
//   monitor GATE                   the monitor task's gate: every task's
//                                  VM objects forward monitor calls there
//
// Start-up phases, as the init task runs them with the gate:
//   goon TASK                      give TASK "ned_goon_signal", a gate the
//                                  launcher serves
//   phase 1|0 TASK                 TASK is not started with the others but
//                                  at a goon message of that phase, in the
//                                  order of these lines
//   markers GATE                   the gate's TZ_msg, through which the end
//                                  markers go
//   phase-timeout MS               how long a phase-1 task may take to
//                                  announce itself (default 15000)
// Each empty message on "ned_goon_signal" starts the next task of the
// current phase (phase 1 first); the goon after the last one ends the phase
// with its end marker: TZ_msg operation 0x43 (the gate's main thread gets
// 0xAA55) for phase 1, then 0x44 (0x55AA) for phase 0. A phase-1 task that
// does not announce itself (no next goon) within the time-out fails the
// start-up: nothing more is started. Gates stay with the launcher until the
// last phase task has started.
#pragma once

#include <l4/host/task_process.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace L4Re {
namespace Host {

class Launcher {
 public:
  struct Result {
    std::string task;
    bool signalled_exit = false;  // the task told its parent its exit value
    l4_uint32_t exit_value = 0;   // that value, whole
    Task_process::Exit process;   // how the process ended
  };

  Launcher();
  ~Launcher();

  // Reads a configuration; false with a message naming the line on error.
  bool load(std::string const &text, std::string *error);
  // Starts every task in order; false with a message when one cannot start.
  // The tasks' parent gates are served by the calling thread, which is the
  // one to call wait_all().
  bool start(std::string *error);
  // Waits until every task has ended; on_end hears of each as it ends.
  std::vector<Result> wait_all(std::function<void(Result const &)> on_end = nullptr);
  // The task's process (to kill it, for example); null for an unknown name.
  Task_process *task(std::string const &name);

  // Hears of each step of the start-up phases, as it happens (one line
  // each, without a newline).
  void on_phase(std::function<void(std::string const &)> report) { report_ = std::move(report); }
  // True once the start-up failed (a phase-1 task did not announce itself,
  // a task of a phase could not start, an end marker did not go out).
  bool startup_failed() const { return startup_failed_; }

  // The operations of the gate's TZ_msg that carry the end markers.
  enum : unsigned { kCoreServicesDoneOp = 0x43, kCoreTeeDoneOp = 0x44 };

 private:
  struct Task;
  bool start_task(size_t index, std::string *error);
  void goon();
  void phase_timed_out();
  void phases_done();
  void report(std::string const &line);

  std::vector<std::unique_ptr<Task>> tasks_;
  std::map<std::string, l4_cap_idx_t> gates_;
  // Start-up phases.
  std::vector<Task *> phase_list_[2];
  std::string marker_gate_;
  std::string monitor_gate_;
  long phase_timeout_ms_ = 15000;
  l4_cap_idx_t goon_ = L4_INVALID_CAP;
  int phase_ = 1;  // 1, 0, or -1 when both are done
  size_t next_ = 0;
  unsigned turn_ = 0;
  long long deadline_ms_ = -1;  // monotonic; -1 none
  Task *awaited_ = nullptr;
  bool startup_failed_ = false;
  bool gates_kept_ = false;
  std::function<void(std::string const &)> report_;
};

}  // namespace Host
}  // namespace L4Re
