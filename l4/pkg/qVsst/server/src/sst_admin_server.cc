// admin_server: the device-session words on a partition gate. Open makes
// the pipe gate and the shared buffer, close ends them.
#include <l4/re/env.h>
#include <l4/sys/err.h>
#include <l4/sys/task.h>
#include <tvm_dev.h>
#include <tvm_object.h>

#include "sst_server_log.h"
#include "sst_server_state.h"

namespace sst {

namespace {

// The reply of a failed open: the label the client sees, one byte.
int refuse(L4::Ipc::Iostream &ios, int label, uint8_t byte) {
  ios << l4_uint32_t(byte);
  return label;
}

// A busy partition whose pipe gate no other live task holds any more: its
// client ended without closing. Under the lock.
bool session_orphaned(Connection const &c, Server_state const &s) {
  l4_cap_idx_t pipe = s.pipes[c.pipe_state];
  return l4_is_valid_cap(pipe) && l4_msgtag_label(l4_task_cap_has_child(L4RE_THIS_TASK_CAP, pipe)) == 0;
}

int open_session(Server_state &s, l4_umword_t label, L4::Ipc::Iostream &ios) {
  Left_open reclaimed;
  std::unique_lock<std::mutex> g(s.lock);
  Connection *c = s.by_admin_label(label);
  if (!c) {
    SST_ERR("open device find sst obj failed.");
    return refuse(ios, -L4_ENOSYS, 0xFF);
  }
  SST_LOG(1, "start to open dev,curr cap type %#x,pipeid %x,partition_name %s,sst level %x.", c->conn_kind,
          c->pipe_state, c->rec.name, c->rec.kind);
  if (c->pipe_state != SST_PIPE_FREE) {
    if (!session_orphaned(*c, s)) {
      SST_ERR("device busy, pipeid %#x.", c->pipe_state);
      return refuse(ios, -L4_EBUSY, 0x10);
    }
    SST_LOG(3, "pipeid %#x: its client has gone, the session is closed.", c->pipe_state);
    if (s.end_session(c, &reclaimed) != 0) return refuse(ios, -L4_EBUSY, 0x10);
    g.unlock();
    close_left_open(reclaimed);
    g.lock();
    c = s.by_admin_label(label);
    if (!c || c->pipe_state != SST_PIPE_FREE) return refuse(ios, -L4_EBUSY, 0x10);
  }
  unsigned p = c->rec.index;
  if (c->conn_kind == CONN_DYNAMIC) p = c->index;
  if (s.create_pipe(p) != 0) {
    SST_ERR("create pipe failed,errno %#x.", -1);
    return refuse(ios, -L4_ENOSYS, 0xFF);
  }
  c->pipe_state = p;
  c->pipe_label = s.pipe_label(p);
  auto fail = [&](int lbl, uint8_t byte) {
    s.delete_pipe(p);
    c->pipe_state = SST_PIPE_FREE;
    c->pipe_label = 0;
    return refuse(ios, lbl, byte);
  };
  if (c->rec.kind == SST_LEVEL_L1) {
    // The device may go to the normal world: not under the lock. The
    // partition's gates are served by this thread alone, so c stays.
    g.unlock();
    int r = s.block->open_device();
    g.lock();
    if (r == int(TVM_DEV_NOT_READY)) return fail(int(TVM_DEV_NOT_READY), 0xEF);
    if (r < 0) {
      SST_ERR("open device failed.");
      return fail(38, 0xDA);
    }
  }
  unsigned long size = c->rec.kind == SST_LEVEL_L1 ? SST_RPMB_SHM_SIZE
                       : c->rec.kind == SST_LEVEL_L2 ? SST_FILE_SHM_SIZE
                                                      : 0;
  if (size) {
    unsigned long ds = 0, addr = 0;
    int r = tvm_create_ds(&ds, 0, &addr, &size, TVM_DS_ALLOC);
    if (r != 0) {
      SST_ERR("memory alloc failed.errno %#x.", r);
      SST_ERR("create dataspace fail,errno %#x.", r);
      if (c->rec.kind == SST_LEVEL_L1) s.block->close_device();
      SST_ERR("open device failed.");
      return fail(-1, 0x01);
    }
    s.shm_ds[p] = ds;
    s.shm_addr[p] = addr;
    c->shm = reinterpret_cast<uint8_t *>(addr);
    c->shm_size = uint32_t(size);
  }
  SST_LOG(1, "curr_cap name ds va %#lx,size %#lx.", s.shm_addr[p], size);
  SST_LOG(1, "pipeid %#x.", p);
  ios << l4_uint32_t(0) << L4::Ipc::Snd_fpage(L4::Cap<L4::Kobject>(s.pipes[p]), L4_CAP_FPAGE_RWS);
  return 0;
}

int close_session(Server_state &s, l4_umword_t label, L4::Ipc::Iostream &ios) {
  Left_open left;
  {
    std::lock_guard<std::mutex> g(s.lock);
    Connection *c = s.by_admin_label(label);
    if (!c) {
      SST_ERR("close device find sst obj failed.");
      return refuse(ios, -L4_ENOSYS, 0xFF);
    }
    SST_LOG(1, "start to close dev, curr cap name,type %#x,pipeid %#x,partition name %s,sst level %x.",
            c->conn_kind, c->pipe_state, c->rec.name, c->rec.kind);
    if (c->pipe_state != SST_PIPE_FREE && s.end_session(c, &left) != 0) return refuse(ios, -L4_ENOSYS, 0xFF);
  }
  close_left_open(left);
  ios << l4_uint32_t(0);
  return 0;
}

}  // namespace

int Admin_server::dispatch(l4_umword_t label, L4::Ipc::Iostream &ios) {
  // The request is read before anything else uses the registers.
  l4_uint32_t op = SST_DEV_OP_OPEN;
  if (ios.words_left() > 0) ios >> op;
  SST_LOG(1, "dispatch obj %p, opcode = %#x.", static_cast<void *>(this), op);
  if (op == SST_DEV_OP_OPEN) return open_session(*state, label, ios);
  if (op == SST_DEV_OP_CLOSE) return close_session(*state, label, ios);
  SST_ERR("sst default operate.");
  return -L4_ENOSYS;
}

}  // namespace sst
