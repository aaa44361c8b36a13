#include "ta_task_handle.h"

#include <atomic>

#include "zta_instance.h"

namespace ZtaMgmt {
namespace {

std::atomic<Ta_launcher> the_launcher{nullptr};

}  // namespace

void set_ta_launcher(Ta_launcher launcher) { the_launcher.store(launcher); }

Ta_task_ptr launch_ta(TEE_UUID const &uuid) {
  Ta_launcher l = the_launcher.load();
  return l ? l(uuid) : nullptr;
}

std::recursive_mutex &ta_launch_lock() {
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace ZtaMgmt
