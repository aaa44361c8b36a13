/*
 * Answers two operations on the announced file page: where it lies, and carrying out the request
 * in it. A missing or unknown operation gives -L4_ENOSYS.
 */
#include "vfs_service.h"

#include <l4/sys/err.h>
#include <tz_vfs_protocol.h>

namespace nw {

int Vfs_service::dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  if (ios.words_left() < 1) return -L4_ENOSYS;
  l4_uint32_t op = 0;
  ios >> op;
  switch (op) {
    case TZ_VFS_OP_GET_PAGE:
      return get_page(ios);
    case TZ_VFS_OP_CALL:
      return call(ios);
    default:
      return -L4_ENOSYS;
  }
}

int Vfs_service::get_page(L4::Ipc::Iostream &ios) {
  if (!s_->announced) return TZ_VFS_LABEL_NOT_ANNOUNCED;
  // The address goes low half first: 0x880001000 is sent as 0x80001000, then 0x8.
  ios << l4_uint32_t(s_->page_pa) << l4_uint32_t(s_->page_pa >> 32) << l4_uint32_t(s_->announced_size)
      << l4_uint32_t(0);
  return 0;
}

int Vfs_service::call(L4::Ipc::Iostream &ios) {
  // The normal world only works in a page it has announced.
  if (s_->announced) {
    State::Forced forced = s_->take_forced(agent_->command());
    if (forced.carried_out) agent_->serve();
    // Comes after serve, so the forced result is the last one set.
    if (forced.answered) agent_->force_result(forced.result);
  }
  s_->vfs_requests++;
  ios << l4_uint32_t(0);
  return 0;
}

}  // namespace nw
