// This process's connections to the endpoints it calls. Each endpoint gets
// at most kMaxConnectionsPerEndpoint, reused while fresh; a call past them
// waits for one. A connection the serving process refused (it answers
// kRefused when this process or its user holds all it may, or it has no
// descriptor or thread left) is a refusal, never a death: the call waits
// for a connection of its own calls, or, with none to wait for, fails with
// WOULD_BLOCK. An endpoint is dead only once nothing listens there.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include <android-base/unique_fd.h>
#include <utils/Errors.h>

namespace android {
namespace hardware {

// A connection taken for one exchange: closed when it goes, unless given
// back for reuse.
class EndpointConnection {
 public:
  EndpointConnection() = default;
  EndpointConnection(std::string endpoint, base::unique_fd fd);
  EndpointConnection(EndpointConnection&& other) noexcept;
  EndpointConnection& operator=(EndpointConnection&& other) noexcept;
  ~EndpointConnection();

  int get() const { return mFd.get(); }
  // The serving process (the kernel's pid of the connection).
  pid_t peer() const;
  void giveBack();

 private:
  void close();

  std::string mEndpoint;
  base::unique_fd mFd;
};

// kUnanswered: no answer came within the exchange's own bound (the
// connection is out of step and is closed; the call fails with TIMED_OUT).
enum class Exchanged { kDone, kRefused, kBroken, kUnanswered };

// Runs `exchange` on a connection to the endpoint and gives the connection
// back when it is kDone. A refused connection is closed and the exchange
// runs again on another, which is only ever one this process had open
// already (never sent twice: a refused connection's message was not read).
// A broken one fails the call: DEAD_OBJECT when the process is gone,
// FAILED_TRANSACTION when it still listens.
status_t ExchangeWithEndpoint(const std::string& endpoint,
                              const std::function<Exchanged(EndpointConnection&)>& exchange);

bool EndpointDead(const std::string& endpoint);
void MarkDead(const std::string& endpoint);
// Whether the endpoint's process is gone (nothing listens there any more).
// A process that lives but does not answer, is slow or refuses is not.
bool EndpointGone(const std::string& endpoint);
// A connection that could not be made or broke: DEAD_OBJECT (and the
// endpoint dead from now on) when its process is gone, else
// FAILED_TRANSACTION.
status_t ConnectionFailed(const std::string& endpoint);

}  // namespace hardware
}  // namespace android
