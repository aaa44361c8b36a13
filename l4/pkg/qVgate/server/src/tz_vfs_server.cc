// TZ_vfs: the normal world's file page (operation 1) and the requests
// carried out in it (operation 2).
#include <l4/sys/err.h>
#include <nq_protocol.h>
#include <tz_vfs_protocol.h>

#include <l4/host/caller_task.h>

#include "file_request_report.h"
#include "tz_servers.h"

namespace gate {

int TZ_vfs_server::dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  uint32_t op = uint32_t(l4_utcb_mr()->mr[0]);
  switch (op) {
    case TZ_VFS_OP_GET_PAGE: {
      if (!s_->announced.load()) return TZ_VFS_LABEL_NOT_ANNOUNCED;
      uint64_t pa, size;
      {
        std::lock_guard<std::mutex> l(s_->words_mu);
        pa = s_->answer1;
        size = s_->answer2;
      }
      ios << l4_uint32_t(pa) << l4_uint32_t(pa >> 32) << l4_uint32_t(size) << l4_uint32_t(0);
      return 0;
    }
    case TZ_VFS_OP_CALL: {
      // The page is the lock holder's: another task's request waits for
      // the lock, and is refused as busy when it goes on without it.
      File_request_report in_flight(L4Re::Host::caller_task_id());
      if (!in_flight.may_run()) return -L4_EBUSY;
      // Before the queues exist nothing can reach the normal world.
      if (ree_request(*s_, NQ_REE_ANSWER_VFS, 0, false) != 0) return -L4_EBUSY;
      ios << l4_uint32_t(0);
      return 0;
    }
    default:
      return -L4_ENOSYS;
  }
}

}  // namespace gate
