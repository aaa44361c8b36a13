// Look-ups, pipe gates and the end of a device session.
#include "sst_server_state.h"

#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/err.h>
#include <l4/sys/factory.h>
#include <l4/sys/task.h>
#include <orlo_vfs.h>
#include <pthread-l4.h>
#include <tvm_object.h>

#include <cstring>

#include "sst_nw_call.h"
#include "sst_server_log.h"

namespace sst {

// Zero is not the invalid capability, so the slots are set one by one; delete_pipe and
// open_cap_space take a valid entry for a live object. The back pointers are set here because
// dispatch receives nothing but a label and the stream.
Server_state::Server_state() {
  for (unsigned i = 0; i < kMaxObjects; ++i) {
    pipes[i] = L4_INVALID_CAP;
    shm_ds[i] = L4_INVALID_CAP;
    admin[i].state = this;
    pipe[i].state = this;
  }
}

// The kernel puts the sender's rights into the label's two lowest bits. Object addresses have
// these bits clear, so 0x1003 is looked up as 0x1000.
Connection *Server_state::by_admin_label(l4_umword_t label) {
  for (Connection *c : partitions)
    if (c->admin_label == (label & ~3UL)) return c;
  return nullptr;
}

// A closed session has pipe label 0, so the state is tested too, lest a label of 0 match it.
Connection *Server_state::by_pipe_label(l4_umword_t label) {
  for (Connection *c : partitions)
    if (c->pipe_state != SST_PIPE_FREE && c->pipe_label == (label & ~3UL)) return c;
  return nullptr;
}

Connection *Server_state::by_name(char const *name) {
  for (Connection *c : partitions)
    if (std::strncmp(c->rec.name, name, kNameSize) == 0) return c;
  return nullptr;
}

int Server_state::create_pipe(unsigned p) {
  if (p >= kMaxObjects) {
    SST_ERR("<!ERROR!> pipeid invalid)");
    return -1;
  }
  l4_cap_idx_t slot = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(slot)) {
    SST_ERR("<!ERROR!> CAN'T ALLOC CAP : %s", "pipe");
    return -1;
  }
  l4_cap_idx_t self = pthread_getl4cap(pthread_self());
  if (l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, slot, self, pipe_label(p))) != 0) {
    SST_ERR("<!ERROR!> CAP INVALID");
    l4re_util_cap_free(slot);
    return -1;
  }
  // Stored only once the gate exists; on failure the slot is given back and the entry stays as it
  // was.
  pipes[p] = slot;
  return 0;
}

int Server_state::delete_pipe(unsigned p) {
  if (p >= kMaxObjects || l4_is_invalid_cap(pipes[p])) return -1;
  // Deleting the object also kills the clients' capabilities to it. This comes before the slot is
  // freed, so that a reused slot cannot still hold the old gate.
  l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(pipes[p], 0, L4_CAP_FPAGE_RWSD), L4_FP_DELETE_OBJ);
  l4re_util_cap_free(pipes[p]);
  pipes[p] = L4_INVALID_CAP;
  return 0;
}

// The buffer goes first, its failure merely logged. If the pipe gate then cannot be deleted, the
// session keeps its index and handles, and *left is untouched. On success the handles move to the
// caller, who closes them after releasing the lock.
int Server_state::end_session(Connection *c, Left_open *left) {
  unsigned p = c->pipe_state;
  if (p >= kMaxObjects) return -1;
  if (c->shm) {
    if (tvm_ds_ctrl(shm_ds[p], shm_addr[p], 1) != 0) SST_ERR("free memory failed,errno %#x.", -3);
    shm_ds[p] = L4_INVALID_CAP;
    shm_addr[p] = 0;
    c->shm = nullptr;
    c->shm_size = 0;
  }
  if (delete_pipe(p) != 0) {
    SST_ERR("delete pipe failed,errno %#x.", -1);
    return -1;
  }
  c->pipe_state = SST_PIPE_FREE;
  c->pipe_label = 0;
  left->fds.swap(c->fds);
  left->dirs.swap(c->dirs);
  c->fds.clear();
  c->dirs.clear();
  return 0;
}

// Results are ignored, so one failed close does not keep the rest open.
void close_left_open(Left_open const &left) {
  for (int fd : left.fds) nw_call([&] { return ORLO_VFS_close(fd); }, nw_nonzero);
  for (int64_t d : left.dirs) nw_call([&] { return ORLO_VFS_closedir(d); }, nw_nonzero);
}

Server_state &server_state() {
  static Server_state *s = new Server_state();
  return *s;
}

}  // namespace sst
