// A double of the TA launch for the session and bridge tests: it starts a
// test TA image as a host task with the capabilities a TA needs here
// ("tee_server", "ta_service", "TZ_sem" and its own "ta_manager" gate) and
// hands the loader's instance layer a task that it can quit and kill. The
// test process plays the loader; the semaphore service runs as a task of
// its own.
#pragma once

#include <l4/sys/types.h>
#include <sys/types.h>

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ta_task_handle.h"

class Launch_double {
 public:
  // The double, installed as the loader's launcher; starts TZ_sem once.
  static Launch_double &get();

  // An image the double can start for uuid (32-digit text).
  void add(std::string const &uuid, char const *program, uint32_t ta_type = 0,
           uint32_t ta_flags = 0, uint32_t driver_id = 0);

  // How often uuid was started; how its tasks ended, in order (the exit
  // status, or 1000 + the signal that killed it); how often a task was
  // released by force.
  int launches(std::string const &uuid);
  std::vector<int> ends(std::string const &uuid);
  int forced(std::string const &uuid);
  // Waits (up to 60 s) until uuid's tasks have ended n times.
  bool wait_ends(std::string const &uuid, size_t n);

  // The next launch of uuid blocks until open_gate(); entered() waits (up
  // to 60 s) until that launch has begun.
  void close_gate(std::string const &uuid);
  bool entered();
  void open_gate();

  bool started() const { return sem_started_; }
  // The semaphore service's task and this process's capability to call
  // its gate (the queue every TA's calls to it go through).
  pid_t sem_task_id() const;
  l4_cap_idx_t sem_gate_cap() const;

  // How long a stopping task may take to quit before the loader kills it,
  // in 1 ms checks. The loader waits 1000; the double waits longer unless a
  // test sets the loader's figure: on a loaded machine a TA that answers
  // its quit can take more than a second to end, and only the rows about
  // a TA that ignores it need the real bound.
  static constexpr int kLoaderExitChecks = 1000;
  void set_exit_checks(int n) { exit_checks_ = n; }
  int exit_checks() const { return exit_checks_; }

  // Called by the tasks of the double.
  void note_end(std::string const &uuid, int how);
  void note_forced(std::string const &uuid);
  ZtaMgmt::Ta_task_ptr launch(TEE_UUID const &uuid);

 private:
  Launch_double();
  struct Image {
    char const *program;
    ta_cfg cfg;
  };
  std::atomic<int> exit_checks_{30000};
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, Image> images_;
  std::map<std::string, int> launches_, forced_;
  std::map<std::string, std::vector<int>> ends_;
  std::string gated_;
  bool entered_ = false, gate_open_ = true;
  bool sem_started_ = false;
};

TEE_UUID uuid_of(std::string const &text);
// The task of the running instance of uuid, or -1 when none runs.
pid_t running_task(std::string const &uuid);
