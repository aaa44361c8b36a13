// This process's endpoint and the threads that serve its objects.
#define LOG_TAG "hwbinder"

#include <hwbinder/ProcessState.h>

#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <thread>

#include <hwbinder/Parcel.h>
#include <log/log.h>

#include "hwbinder_wire.h"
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

// Serves one connection: one transaction at a time, in order.
void ServeConnection(base::unique_fd connection) {
  wire::Header header;
  std::vector<uint8_t> bytes;
  std::vector<base::unique_fd> fds;
  while (wire::ReceiveMessage(connection, &header, &bytes, &fds)) {
    if (header.kind == wire::kRelease) {
      // The object may go here, on this serving thread, if no one else
      // holds it.
      ReleaseRemote(header.object, header.code);
      continue;
    }
    if (header.kind == wire::kAcquire) {
      wire::Header answer = {};
      answer.magic = wire::kMagic;
      answer.kind = wire::kReply;
      answer.object = header.object;
      answer.status = AcquireRemote(header.object) ? OK : BAD_VALUE;
      if (!wire::SendMessage(connection, answer, nullptr, {})) break;
      continue;
    }
    if (header.kind != wire::kCall) break;
    Parcel data;
    Parcel reply;
    status_t status = data.setFromWire(std::move(bytes), std::move(fds));
    sp<BHwBinder> target = ProcessState::self()->lookup(header.object);
    if (status == OK) {
      status = target == nullptr ? BAD_VALUE
                                 : target->transact(header.code, data, &reply, header.flags);
    }
    if ((header.flags & IBinder::FLAG_ONEWAY) != 0) continue;
    wire::Header answer = {};
    answer.magic = wire::kMagic;
    answer.kind = wire::kReply;
    answer.object = header.object;
    answer.code = header.code;
    answer.status = status;
    std::vector<int> replyFds;
    if (status == OK) {
      answer.dataSize = static_cast<uint32_t>(reply.dataSize());
      replyFds = reply.fds();
      answer.fdCount = static_cast<uint32_t>(replyFds.size());
    }
    if (!wire::SendMessage(connection, answer, reply.data(), replyFds)) break;
  }
}

void AcceptLoop(int listener) {
  for (;;) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      ALOGE("accept on the endpoint failed: %s", strerror(errno));
      return;
    }
    std::thread(ServeConnection, base::unique_fd(fd)).detach();
  }
}

}  // namespace

bool AcquireRemote(uint64_t object) {
  TransportState& state = Transport();
  std::lock_guard<std::mutex> lock(state.lock);
  if (state.objects.count(object) == 0) return false;
  if (object != 0) ++state.remoteRefs[object];
  return true;
}

sp<BHwBinder> ReleaseRemote(uint64_t object, uint64_t count) {
  TransportState& state = Transport();
  std::lock_guard<std::mutex> lock(state.lock);
  auto refs = state.remoteRefs.find(object);
  if (refs == state.remoteRefs.end()) return nullptr;
  if (refs->second > count) {
    refs->second -= count;
    return nullptr;
  }
  state.remoteRefs.erase(refs);
  auto served = state.objects.find(object);
  if (served == state.objects.end()) return nullptr;
  sp<BHwBinder> released = std::move(served->second);
  state.objects.erase(served);
  state.ids.erase(released.get());
  return released;
}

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
  static sp<ProcessState> instance = new ProcessState;
  return instance;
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
  state.listener = wire::ListenEndpoint(name);
  if (state.listener < 0) {
    LOG_ALWAYS_FATAL("cannot listen on endpoint %s: %s", name.c_str(), strerror(errno));
  }
  state.listening = true;
  std::thread(AcceptLoop, state.listener.get()).detach();
}

status_t ProcessState::setThreadPoolConfiguration(size_t maxThreads, bool) {
  if (maxThreads == 0) return BAD_VALUE;
  TransportState& state = Transport();
  std::lock_guard<std::mutex> lock(state.lock);
  state.maxThreads = maxThreads;
  return OK;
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
  if (known != state.ids.end()) {
    if (known->second != 0) ++state.remoteRefs[known->second];
    return known->second;
  }
  uint64_t id = RandomId();
  while (state.objects.count(id) != 0) id = RandomId();
  // Each publication is one reference a peer will hold until its proxy
  // goes; the object is kept until all of them came back.
  state.objects[id] = binder;
  state.ids[binder.get()] = id;
  state.remoteRefs[id] = 1;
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
