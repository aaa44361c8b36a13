// What the stand-in's services and its control gate share.
#pragma once

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace nw {

class Rpmb_emulator;

struct Time_answer {
  bool set = false;
  int32_t label = 0;
  uint32_t seconds = 0;
  uint32_t micros = 0;
};

struct State {
  // The file page as the agent announces it.
  std::atomic<bool> announced{false};
  uint64_t page_pa = 0;
  uint64_t page_size = 0;
  std::atomic<uint32_t> announced_size{0};

  std::atomic<uint32_t> vfs_requests{0};
  std::atomic<uint32_t> time_requests{0};
  std::atomic<int64_t> last_mode{0};
  std::atomic<bool> end_at_time{false};
  std::atomic<bool> force_result{false};
  std::atomic<int32_t> forced_result{0};
  // Which request the forced result is for: the command (0: any), after
  // skipping that many of its kind. Guarded by lock.
  uint32_t force_command = 0;
  uint32_t force_skip = 0;
  bool force_refuses = false;  // the forced request is not carried out

  Rpmb_emulator *rpmb = nullptr;  // the RPMB device, when the run has one

  std::mutex lock;  // guards next_time and the forced result's choice
  Time_answer next_time;

  // The answer to a clock request of mode: the one a test set (used up),
  // else the agent's own clock, the wall clock for mode 0 and boot time
  // otherwise. A test that asked for it ends the process here instead.
  Time_answer clock_answer(int64_t mode) {
    last_mode = mode;
    time_requests++;
    if (end_at_time) _exit(0);
    Time_answer a;
    {
      std::lock_guard<std::mutex> g(lock);
      a = next_time;
      next_time = Time_answer();
    }
    if (!a.set) {
      timespec ts = {};
      clock_gettime(mode == 0 ? CLOCK_REALTIME : CLOCK_BOOTTIME, &ts);
      a.seconds = uint32_t(ts.tv_sec);
      a.micros = uint32_t(ts.tv_nsec / 1000);
    }
    return a;
  }

  // What a test forced for a request: whether it gets a forced answer,
  // that answer, and whether it is carried out before.
  struct Forced {
    bool answered = false;
    int32_t result = 0;
    bool carried_out = true;
  };
  // For the request of this command about to be served: what was forced
  // for it (used up then).
  Forced take_forced(uint32_t command) {
    Forced f;
    if (!force_result) return f;
    std::lock_guard<std::mutex> g(lock);
    if (force_command != 0 && command != force_command) return f;
    if (force_skip > 0) {
      --force_skip;
      return f;
    }
    f.answered = true;
    f.result = forced_result;
    f.carried_out = !force_refuses;
    force_result = false;
    return f;
  }
};

}  // namespace nw
