// Raw connections to a serving endpoint, as a peer process makes them, and
// the in-process objects the calls reach, for the serving pool's tests.
#pragma once

#include <stdint.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include <android-base/unique_fd.h>
#include <hwbinder/Binder.h>
#include <hwbinder/BpHwBinder.h>
#include <hwbinder/Parcel.h>
#include <hwbinder/ProcessState.h>

#include "hwbinder_wire.h"

namespace qv_hidl_test {

// A connection whose reads give up after 20 s, so a silent peer fails the
// test instead of hanging it.
inline android::base::unique_fd ConnectTo(const std::string& endpoint) {
  android::base::unique_fd fd = android::hardware::wire::ConnectEndpoint(endpoint);
  timeval bound = {20, 0};
  if (fd >= 0) setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
  return fd;
}

// The kind of the next message on fd (kReply, kRefused), or 0 for none.
inline uint32_t Answer(int fd, int32_t* status = nullptr) {
  namespace wire = android::hardware::wire;
  wire::Header answer = {};
  std::vector<uint8_t> bytes;
  std::vector<android::base::unique_fd> fds;
  if (!wire::ReceiveMessage(fd, &answer, &bytes, &fds)) return 0;
  if (status != nullptr) *status = answer.status;
  return answer.kind;
}

// The kind of the answer to a ping. A refusing process may close before the
// ping is sent; its answer is read all the same.
inline uint32_t Ping(int fd) {
  namespace wire = android::hardware::wire;
  wire::SendMessage(fd, wire::ControlMessage(wire::kPing), nullptr, {});
  return Answer(fd);
}

// The kind of the answer to a call of the context object, which a worker
// serves (a ping the polling thread answers itself).
inline uint32_t Call(int fd) {
  namespace wire = android::hardware::wire;
  wire::SendMessage(fd, wire::ControlMessage(wire::kCall), nullptr, {});
  return Answer(fd);
}

// Answers every call with the number 7.
class Answering : public android::hardware::BHwBinder {
 protected:
  android::status_t onTransact(uint32_t, const android::hardware::Parcel&,
                               android::hardware::Parcel* reply, uint32_t,
                               TransactCallback) override {
    return reply->writeInt32(7);
  }
};

// A proxy of object, published in this process, as another process holds it.
inline android::sp<android::hardware::BpHwBinder> ProxyOf(
    const android::sp<android::hardware::BHwBinder>& object) {
  using android::hardware::ProcessState;
  return android::hardware::BpHwBinder::create(ProcessState::self()->endpoint(),
                                               ProcessState::self()->publish(object));
}

}  // namespace qv_hidl_test
