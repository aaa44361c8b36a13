// A client session of TZ_key: a 4 KiB page of the server's memory, shared
// with the client as a dataspace, through which keys and labels travel.
#pragma once

#include <l4/re/dataspace>
#include <l4/sys/capability>
#include <stdint.h>

#include <list>
#include <memory>

namespace seckey {

enum : uint32_t { kSessionPageSize = 4096 };

class Key_session {
 public:
  // Null when no capability slot, memory or address range could be had.
  static std::unique_ptr<Key_session> open(uint32_t handle);
  ~Key_session();
  Key_session(Key_session const &) = delete;
  Key_session &operator=(Key_session const &) = delete;

  // Detaches and frees the page; false (session unchanged) on failure.
  bool release();

  uint32_t handle() const { return handle_; }
  uint8_t *page() const { return page_; }
  L4::Cap<L4Re::Dataspace> dataspace() const { return ds_; }

 private:
  Key_session(uint32_t handle, L4::Cap<L4Re::Dataspace> ds, uint8_t *page)
      : handle_(handle), ds_(ds), page_(page) {}

  uint32_t handle_;
  L4::Cap<L4Re::Dataspace> ds_;
  uint8_t *page_;
};

// Open sessions, newest first, each under a handle no other open session has.
class Session_list {
 public:
  Key_session *find(uint32_t handle);
  // The new session, or null when it could not be opened.
  Key_session *open();
  // 0, or -L4_ENOMEM when the page could not be released (session kept).
  int close(Key_session *s);

 private:
  std::list<std::unique_ptr<Key_session>> sessions_;
  uint32_t next_handle_ = 1;
};

}  // namespace seckey
