// What the stand-in's services and its control gate share.
#pragma once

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

  Rpmb_emulator *rpmb = nullptr;  // the RPMB device, when the run has one

  std::mutex lock;  // guards next_time
  Time_answer next_time;
};

}  // namespace nw
