// Starting a TA from its UUID: the image from "ta_ns", the task runtime
// "rom/l4re" from the boot modules, the header and configuration checks,
// the task's objects and capabilities, and the start through the ELF loader.
#pragma once

#include <l4/sys/types.h>

#include <mutex>

#include "app_task.h"
#include "zta_ta_cfg.h"

namespace ZtaLoader {

// launch_lock, taken for the life of the object: one launch at a time, and
// released on every path. A caller that must look its instance table up
// again before it launches (a bridge racing an open must make one
// instance) holds one over both:
//
//   Launch_lock held;
//   if (auto inst = instances.find(uuid)) return inst;   // a racing launch won
//   App_task_ref task = launch(held, uuid);
//   ... make the instance and enter it before `held` goes ...
class Launch_lock {
 public:
  Launch_lock();
  ~Launch_lock();
  Launch_lock(Launch_lock const &) = delete;
  Launch_lock &operator=(Launch_lock const &) = delete;

  // Runs f with the lock let go and takes it again afterwards: for a wait
  // on another server (the storage server) that concerns only the TA being
  // started, so that other TAs' starts do not wait with it. Starts of one
  // UUID stay one at a time through their start claim.
  template <typename F>
  void without(F f) const {
    lock_.unlock();
    try {
      f();
    } catch (...) {
      lock_.lock();
      throw;
    }
    lock_.lock();
  }

 private:
  mutable std::unique_lock<std::mutex> lock_;
};

// The TA of uuid started, with one reference for the caller, or null (the
// reason logged: "open ta failed", "L4 Runtime error:", "TA UUID not
// match.", "Unknown Exception"). A failed launch leaves no task objects and
// no "ta_ns" entry behind.
App_task_ref launch(TEE_UUID const &uuid);
// The same for a caller that already holds launch_lock.
App_task_ref launch(Launch_lock const &held, TEE_UUID const &uuid);

// The second form: the runtime and the TA image already open (the image's
// "ta_ns" entry made for ta_ns_owner). Called with launch_lock held.
App_task_ref launch(TEE_UUID const &uuid, l4_cap_idx_t runtime, l4_cap_idx_t image,
                    uint32_t ta_ns_owner);

// The ELF header checks and the configuration read of the image into
// task.cfg(). Throws L4::Runtime_error: -22 "not an ELF binary" (bad
// identification, class, byte order or machine, a program header table
// outside the first page or with entries under 32 bytes, an auxiliary
// record under 8 bytes or past its segment), -22 "malformed elf file" (a
// segment past the image end), or the attach's code.
void verify_ta(App_task &task, l4_cap_idx_t image);

}  // namespace ZtaLoader
