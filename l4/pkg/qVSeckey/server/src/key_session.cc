/*
 * Manages key sessions, each with a handle and a zeroable page of its own in a separate dataspace.
 * Session_list hands out handles and owns the sessions; closing one wipes and frees its page
 * before the entry goes.
 */
#include "key_session.h"

#include <l4/re/c/mem_alloc.h>
#include <l4/re/c/rm.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/err.h>
#include <l4/sys/task.h>

#include <cstring>

namespace seckey {

namespace {

void drop_cap(l4_cap_idx_t cap) {
  // Unmapping from all spaces also takes the capability from tasks it was passed on to; only then
  // is the slot free for reuse.
  l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(cap, 0, L4_CAP_FPAGE_RWSD), L4_FP_ALL_SPACES);
  l4re_util_cap_free(cap);
}

}  // namespace

// Each failing step undoes the ones before it, so nullptr leaves nothing allocated.
std::unique_ptr<Key_session> Key_session::open(uint32_t handle) {
  l4_cap_idx_t cap = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(cap)) return nullptr;
  if (l4re_ma_alloc(kSessionPageSize, cap, 0) != 0) {
    l4re_util_cap_free(cap);
    return nullptr;
  }
  void *page = nullptr;
  if (l4re_rm_attach(&page, kSessionPageSize, L4RE_RM_SEARCH_ADDR, cap, 0, 12) != 0) {
    l4re_ma_free(cap);
    drop_cap(cap);
    return nullptr;
  }
  return std::unique_ptr<Key_session>(
      new Key_session(handle, L4::Cap<L4Re::Dataspace>(cap), static_cast<uint8_t *>(page)));
}

bool Key_session::release() {
  // A null page_ marks a session already released, which lets the destructor follow close()
  // harmlessly.
  if (!page_) return true;
  // Keys may still be in the page: they do not outlive the session.
  std::memset(page_, 0, kSessionPageSize);
  // If detaching fails, page_ and ds_ stay set, so release() can be tried again.
  if (l4re_rm_detach(page_) != 0) return false;
  page_ = nullptr;
  l4re_ma_free(ds_.cap());
  drop_cap(ds_.cap());
  ds_ = L4::Cap<L4Re::Dataspace>();
  return true;
}

Key_session::~Key_session() { release(); }

Key_session *Session_list::find(uint32_t handle) {
  for (auto &s : sessions_)
    if (s->handle() == handle) return s.get();
  return nullptr;
}

Key_session *Session_list::open() {
  // Handles are not reused while the session holding one is open; 0 is
  // never a handle.
  uint32_t h;
  do {
    // After the counter wraps, 0 and handles still open are skipped: with 1 open, the next is 2.
    h = next_handle_++;
  } while (h == 0 || find(h));
  auto s = Key_session::open(h);
  if (!s) return nullptr;
  sessions_.push_front(std::move(s));
  return sessions_.front().get();
}

int Session_list::close(Key_session *s) {
  // On failure the session stays in the list and keeps its handle; on success s is destroyed and
  // must not be used again.
  if (!s->release()) return -L4_ENOMEM;
  sessions_.remove_if([s](std::unique_ptr<Key_session> const &p) { return p.get() == s; });
  return 0;
}

}  // namespace seckey
