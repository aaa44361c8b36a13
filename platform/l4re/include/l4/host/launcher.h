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

 private:
  struct Task;
  std::vector<std::unique_ptr<Task>> tasks_;
  std::map<std::string, l4_cap_idx_t> gates_;
};

}  // namespace Host
}  // namespace L4Re
