// What a TA instance needs of its TA's task, and the one seam through which
// the loader starts a TA: the launch sets it at start-up, the tests set a
// double that starts a test TA as a host task.
#pragma once

#include <l4/sys/types.h>
#include <sys/types.h>

#include <memory>

#include "ta_launch.h"
#include "zta_ta_cfg.h"

namespace ZtaMgmt {

class Ta_task {
 public:
  // Drops the instance's reference on the task.
  virtual ~Ta_task() = default;
  virtual l4_cap_idx_t control_gate() const = 0;  // the TA's "tee_server"
  virtual l4_cap_idx_t service_gate() const = 0;  // the TA's "ta_service"
  // The TA's task as the platform names the callers of a gate
  // (L4Re::Host::caller_task_id), by which a TA asks who calls it.
  virtual pid_t task_id() const = 0;
  // The configuration record copied from the image when the TA started.
  virtual ta_cfg const &config() const = 0;
  virtual bool exited() const = 0;
  // Whether the task runs at this moment, as the platform shows its end
  // (not only once its exit signal has come): a task number is matched to
  // a TA only while this holds.
  virtual bool running() const = 0;
  // The value the TA ended with; valid once exited().
  virtual uint32_t exit_value() const = 0;
  // 0 once the task has ended, 16 when it still runs after 1000 checks 1 ms
  // apart.
  virtual int wait_for_exit() = 0;
  // Ends the task by force: deletes all its kernel objects. Runs once per
  // task however often it is called.
  virtual void release_task_objects() = 0;
};

using Ta_task_ptr = std::unique_ptr<Ta_task>;

// Starts the TA of a UUID, with launch_lock held; null when it cannot be
// started (the launch logs why).
using Ta_launcher = Ta_task_ptr (*)(ZtaLoader::Launch_lock const &held, TEE_UUID const &uuid);

// The loader's own launch (ZtaLoader::launch) unless a test set another.
void set_ta_launcher(Ta_launcher launcher);
Ta_task_ptr launch_ta(ZtaLoader::Launch_lock const &held, TEE_UUID const &uuid);

}  // namespace ZtaMgmt
