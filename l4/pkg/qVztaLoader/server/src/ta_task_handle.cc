/*
 * Starts a TA through a replaceable function pointer and hands the instance its task behind the
 * Ta_task interface. launch_ta calls whichever launcher is stored, launch_app_task until
 * set_ta_launcher stores another.
 */
#include "ta_task_handle.h"

#include <atomic>

#include "app_task.h"

namespace ZtaMgmt {
namespace {

// An instance's hold on the loader's task object of its TA.
class App_task_handle : public Ta_task {
 public:
  explicit App_task_handle(ZtaLoader::App_task_ref t) : t_(std::move(t)) {}
  l4_cap_idx_t control_gate() const override { return t_->control_gate(); }
  l4_cap_idx_t service_gate() const override { return t_->service_gate(); }
  pid_t task_id() const override { return t_->task_id(); }
  ta_cfg const &config() const override { return t_->cfg(); }
  bool exited() const override { return t_->state() == ZtaLoader::kTaExited; }
  // A task whose exit signal has come counts as ended without asking t_ again.
  bool running() const override { return !exited() && t_->running(); }
  uint32_t exit_value() const override { return t_->exit_value(); }
  int wait_for_exit() override { return t_->wait_for_exit(); }
  void release_task_objects() override { t_->release_task_objects(); }

 private:
  ZtaLoader::App_task_ref t_;
};

Ta_task_ptr launch_app_task(ZtaLoader::Launch_lock const &held, TEE_UUID const &uuid) {
  ZtaLoader::App_task_ref t = ZtaLoader::launch(held, uuid);
  // A failed launch stays null, so no handle ever wraps an empty reference.
  if (!t) return nullptr;
  return Ta_task_ptr(new App_task_handle(std::move(t)));
}

// Atomic, so launch_ta on one thread can load it while set_ta_launcher stores on another.
std::atomic<Ta_launcher> the_launcher{launch_app_task};

}  // namespace

void set_ta_launcher(Ta_launcher launcher) { the_launcher.store(launcher); }

Ta_task_ptr launch_ta(ZtaLoader::Launch_lock const &held, TEE_UUID const &uuid) {
  return the_launcher.load()(held, uuid);
}

}  // namespace ZtaMgmt
