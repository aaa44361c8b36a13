// The frame every operation that sends a request shares: the lock taken
// for the whole operation and released on every path, the page mapped on
// first use, the request written and sent, the result read once.
#pragma once

#include <stdint.h>
#include <vfs_shm_request.h>

#include <initializer_list>

#include "vfs_state.h"

namespace vfs {

// The lock "TZ_vfs", held until the end of the scope when it could be
// taken.
class Locked {
 public:
  Locked() : held_(__require_vfs_lock() == 0) {}
  ~Locked() {
    if (held_) __release_vfs_lock();
  }
  Locked(Locked const &) = delete;
  Locked &operator=(Locked const &) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

class Request {
 public:
  // Takes the lock and maps the page when it is not mapped yet.
  Request();
  Request(Request const &) = delete;
  Request &operator=(Request const &) = delete;

  // The lock is held and the page mapped.
  bool ready() const { return ready_; }

  uint8_t *payload() const { return vfs_payload(reinterpret_cast<void *>(state().page)); }
  void set_arg(unsigned word, uint32_t v) const { vfs_set_word(page(), word, v); }
  uint32_t word(unsigned i) const { return vfs_get_word(page(), i); }

  // Writes the strings one after another from the payload, each with its
  // NUL, and stores the request length; false (nothing to send) for a null
  // string or when they do not fit one chunk.
  bool put_strings(std::initializer_list<char const *> strings, uint32_t *length) const;

  // Sends the command. The call's negative result when it could not be
  // carried out, otherwise 0 with the page's result word in *result.
  int send(uint32_t command, uint32_t length, int32_t *result) const;

 private:
  void *page() const { return reinterpret_cast<void *>(state().page); }

  Locked lock_;
  bool ready_ = false;
};

// A refusal by the normal world: kept as the library error (and the
// descriptor's, for fd requests); returns -1.
int refused(int32_t result);
int refused_fd(int fd, int32_t result);

}  // namespace vfs
