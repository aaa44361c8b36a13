// This process's endpoint and the threads that serve its objects.
#define LOG_TAG "hwbinder"

#include <hwbinder/ProcessState.h>

#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include <hwbinder/Parcel.h>
#include <log/log.h>

#include "hwbinder_wire.h"
#include "serving_pool.h"
#include "transport_state.h"

namespace android {
namespace hardware {

namespace {


TransportState* gState = nullptr;

void ResetInChild() {
  // The parent's threads did not come along; neither may its endpoint,
  // objects or connections. The old state is left as it is.
  gState = new TransportState;
}

uint64_t RandomId() {
  uint64_t id = 0;
  while (id == 0) {
    if (getrandom(&id, sizeof(id), 0) != sizeof(id)) id = 0;
  }
  return id;
}

}  // namespace

TransportState& Transport() {
  static std::once_flag once;
  std::call_once(once, [] {
    gState = new TransportState;
    pthread_atfork(nullptr, nullptr, ResetInChild);
  });
  return *gState;
}

ProcessState::ProcessState() = default;

sp<ProcessState> ProcessState::self() {
  // Never destroyed: serving threads may still look objects up while the
  // process runs its static destructors on the way out.
  static const sp<ProcessState>* instance = new sp<ProcessState>(new ProcessState);
  return *instance;
}

bool ProcessState::initWithEndpointName(const std::string& name) {
  TransportState& state = Transport();
  std::lock_guard<std::mutex> lock(state.lock);
  if (state.listening || name.empty() || name.size() > wire::kMaxEndpointName) return false;
  state.endpoint = name;
  return true;
}

const std::string& ProcessState::endpoint() const {
  TransportState& state = Transport();
  std::lock_guard<std::mutex> lock(state.lock);
  if (state.endpoint.empty()) {
    char name[64];
    snprintf(name, sizeof(name), "hwbinder:%d:%016" PRIx64, getpid(), RandomId());
    state.endpoint = name;
  }
  return state.endpoint;
}

void ProcessState::startThreadPool() {
  const std::string& name = endpoint();
  TransportState& state = Transport();
  std::lock_guard<std::mutex> lock(state.lock);
  if (state.listening) return;
  base::unique_fd listener = wire::ListenEndpoint(name);
  if (listener < 0) {
    LOG_ALWAYS_FATAL("cannot listen on endpoint %s: %s", name.c_str(), strerror(errno));
  }
  state.pool = StartServingPool(std::move(listener));
  if (state.pool == nullptr) LOG_ALWAYS_FATAL("cannot serve endpoint %s", name.c_str());
  state.listening = true;
}

status_t ProcessState::setThreadPoolConfiguration(size_t maxThreads, bool) {
  if (maxThreads == 0) return BAD_VALUE;
  TransportState& state = Transport();
  std::lock_guard<std::mutex> lock(state.lock);
  state.maxThreads = maxThreads;
  return OK;
}

void ProcessState::setIdleConnectionTimeout(std::chrono::milliseconds timeout) {
  TransportState& state = Transport();
  std::lock_guard<std::mutex> lock(state.lock);
  state.idleTimeout = timeout;
}

void ProcessState::joinThreadPool() {
  startThreadPool();
  for (;;) pause();
}

uint64_t ProcessState::publish(const sp<BHwBinder>& binder) {
  if (binder == nullptr) return 0;
  startThreadPool();
  TransportState& state = Transport();
  std::lock_guard<std::mutex> lock(state.lock);
  auto known = state.ids.find(binder.get());
  if (known != state.ids.end()) return known->second;
  uint64_t id = RandomId();
  while (state.objects.count(id) != 0) id = RandomId();
  // Kept until every process it is sent to gave back its references (see
  // CreditReferences); one never sent out is kept for good.
  state.objects[id] = binder;
  state.ids[binder.get()] = id;
  return id;
}

sp<BHwBinder> ProcessState::lookup(uint64_t object) const {
  TransportState& state = Transport();
  std::lock_guard<std::mutex> lock(state.lock);
  auto it = state.objects.find(object);
  return it == state.objects.end() ? nullptr : it->second;
}

void ProcessState::setContextObject(const sp<BHwBinder>& binder) {
  TransportState& state = Transport();
  std::lock_guard<std::mutex> lock(state.lock);
  state.objects[0] = binder;
  state.ids[binder.get()] = 0;
}

}  // namespace hardware
}  // namespace android
