#include "sst_serving.h"

#include <l4/host/caller_task.h>

#include <atomic>

namespace sst {
namespace {

std::atomic<pid_t> serving_task{-1};

}  // namespace

Serving::Serving() { serving_task.store(L4Re::Host::caller_task_id()); }

Serving::~Serving() { serving_task.store(-1); }

bool serving(pid_t task) { return task > 0 && serving_task.load() == task; }

}  // namespace sst
