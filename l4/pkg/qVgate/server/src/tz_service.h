// The gate's services for TEE tasks (TZ_vfs, TZ_msg, TZ_drm_int,
// TZ_reetime): one record and one serving thread each. TZ_vfs and
// TZ_reetime carry their requests to the normal world through queue 2 and
// wait for its answer (command 0x44 in queue 3).
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>

#include "sync_primitives.h"

namespace gate {

struct Tz_service {
  explicit Tz_service(char const *n) : name(n) {}
  char const *name;
  // Taken before a request is posted and again to wait for its answer;
  // ree_answer gives it back.
  Binary_semaphore answer_lock{true};
  // A request is at the normal world; only then does an answer count.
  std::atomic<bool> pending{false};
  // TZ_vfs: the file page's address and size; TZ_reetime: the seconds and
  // microseconds of the last answer.
  std::mutex words_mu;
  uint64_t answer1 = 0;
  uint64_t answer2 = 0;
  std::atomic<bool> announced{false};  // TZ_vfs: the page was announced
};

enum Service_id { kTzVfs = 0, kTzMsg = 1, kTzDrm = 2, kTzReetime = 3, kServiceCount = 4 };

Tz_service &service(Service_id id);

// Starts the four services in order; each thread registers its gate or
// gives up before the next starts. 0.
int start_services();

// Posts the request entry for a service and waits for the normal world's
// answer. -1 when it could not be posted (the queues do not exist yet).
int ree_request(Tz_service &s, uint32_t sub_command, uint64_t arg1, bool with_arg1);

// The normal world answered (0x44): releases the waiting request, if any.
// False for an answer no request waits for, which is ignored.
bool ree_release(Tz_service &s);

// True while the main thread runs the start-up phases and waits for the
// words TZ_msg relays.
extern std::atomic<bool> start_phases_running;

}  // namespace gate
