// The device access protocol: one-word requests on a device gate that open
// and close sessions and register device servers.
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/sys/task.h>
#include <tvm_dev.h>
#include <tvm_object.h>

#include <cstring>

#include "tvm_log.h"

namespace {

// One request word, the given slots offered as single-capability windows.
l4_msgtag_t dev_request(l4_cap_idx_t dev, l4_umword_t op, l4_cap_idx_t const *slots, unsigned nslots) {
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = op;
  // Clears the starting offsets, so the kernel reads the receive windows from the first buffer
  // register.
  u->brs.bdr &= ~0xFFFFFUL;
  for (unsigned i = 0; i < nslots; ++i) u->brs.br[i] = slots[i] | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP;
  // The zero word ends the list. With no slots it is the first entry and nothing can be received,
  // so slots may be null then.
  u->brs.br[nslots] = 0;
  // There is no timeout: the caller stays blocked until the device side answers.
  return l4_ipc_call(dev, u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
}

// Valid only until the next kernel call, which may overwrite the registers holding the reply.
uint32_t first_word() { return uint32_t(l4_utcb_mr()->mr[0]); }

// An unused open slot: whatever it holds is unmapped, then it is free.
void free_open_slot(l4_cap_idx_t slot) {
  // Unmapping comes first, otherwise the next user of the slot would find an old capability in it.
  l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(slot, 0, L4_CAP_FPAGE_RWS), L4_FP_ALL_SPACES);
  l4re_util_cap_free(slot);
}

// Deletes the capability in the slot from this task and frees the slot.
void delete_cap(l4_cap_idx_t slot) {
  // Unlike free_open_slot, this also asks the kernel to delete the object itself, where the
  // capability has the right to do so.
  l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(slot, 0, L4_CAP_FPAGE_RWSD), L4_FP_DELETE_OBJ);
  l4re_util_cap_free(slot);
}

// Both capabilities of a close or unregister must be valid: 0, -340 or
// -342, logged on behalf of fn.
int check_gate_and_session(unsigned long dev, unsigned long dev_op, char const *fn) {
  // Selects the log wording only; the callers pass their own function name.
  bool closing = std::strcmp(fn, "tvm_close_dev") == 0;
  int v = tvm_lookup(dev);
  if (v != 0) {
    if (closing)
      TVM_ERR_IN(fn, "  sel_obj_dev is bad parameter  = %d \n", v);
    else
      TVM_ERR_IN(fn, "  sel_obj_dev is bad parameter error= %d \n", v);
    return TVM_DEV_EBADDEV;
  }
  v = tvm_lookup(dev_op);
  if (v != 0) {
    TVM_ERR_IN(fn, "  sel_obj_dev_op is bad parameter error = %d \n", v);
    return TVM_DEV_EBADSESSION;
  }
  return 0;
}

}  // namespace

extern "C" {

// Writes dev_op on success only. Every failure after the slot is allocated gives the slot back.
int tvm_open_dev(unsigned long dev, unsigned long *dev_op) {
  TVM_LOG(1, "Open device\n");
  if (!dev_op) return -4;
  int v = tvm_lookup(dev);
  if (v != 0) {
    TVM_ERR("sel_obj_dev is bad parameter error = %d\n", v);
    return TVM_DEV_EBADDEV;
  }
  l4_cap_idx_t slot = l4re_util_cap_alloc();
  l4_msgtag_t tag = dev_request(dev, TVM_DEV_OP_OPEN, &slot, 1);
  long label = l4_msgtag_label(tag);
  // Comparing the low 16 bits makes the sign extension of the label irrelevant. Another non-zero
  // label counts as a failure.
  bool not_ready = !l4_msgtag_has_error(tag) && (label & 0xFFFF) == TVM_DEV_NOT_READY_LABEL;
  if (l4_msgtag_has_error(tag) || (label != 0 && !not_ready)) {
    TVM_ERR("Communication fail error = %d\n", int(l4_error(tag)));
    free_open_slot(slot);
    return TVM_DEV_EOPEN;
  }
  if (not_ready) {
    free_open_slot(slot);
    return TVM_DEV_NOT_READY;
  }
  // Only the low byte is the result: a reply word of 0x103 means failure 3. It is taken before
  // tvm_lookup below makes a kernel call.
  uint32_t answer = first_word() & 0xFF;
  if (answer != 0) {
    TVM_ERR(" Open device fail result = %d\n", int(answer));
    free_open_slot(slot);
    return TVM_DEV_EOPEN;
  }
  // A success without the session capability would hand out an empty slot.
  if (l4_msgtag_items(tag) == 0 || tvm_lookup(slot) != 0) {
    TVM_ERR(" Open device fail: no session capability\n");
    free_open_slot(slot);
    return TVM_DEV_EOPEN;
  }
  *dev_op = slot;
  return 0;
}

int tvm_close_dev(unsigned long dev, unsigned long dev_op) {
  if (int r = check_gate_and_session(dev, dev_op, __func__)) return r;
  // The request is the bare operation word; the session is not named in it.
  l4_msgtag_t tag = dev_request(dev, TVM_DEV_OP_CLOSE, nullptr, 0);
  if (l4_msgtag_has_error(tag) || l4_msgtag_label(tag) != 0)
    TVM_ERR(" Warning :connect to device  fail error code = %d\n", int(l4_error(tag)));
  if ((first_word() & 0xFF) != 0) TVM_ERR("Warning: Device free source fail \n");
  // Runs even when the device side could not be reached, so after valid arguments the session
  // selector is always gone and the result is 0.
  delete_cap(dev_op);
  return 0;
}

// Registration takes two calls. The first fills two slots, one with a gate for handing over the
// interrupt and one with the device gate; the second sends sg through the former. The caller
// receives the device gate only if both succeed.
int tvm_reg_dev(unsigned long dev, unsigned long sg, unsigned long *dev_gate) {
  TVM_LOG(2, "Register device\n");
  if (!dev_gate) return -4;
  // Allocated ahead of the checks, so each later error can leave through fail.
  l4_cap_idx_t slots[2] = {l4re_util_cap_alloc(), l4re_util_cap_alloc()};
  // Clears both slots whether or not a capability has arrived in them, and passes the code through
  // for the return statement.
  auto fail = [&slots](int code) {
    delete_cap(slots[0]);
    delete_cap(slots[1]);
    return code;
  };
  int v = tvm_lookup(dev);
  if (v != 0) {
    TVM_ERR(" device  parameter error = %d \n", v);
    return fail(TVM_DEV_EBADDEV);
  }
  v = tvm_lookup(sg);
  if (v != 0) {
    TVM_ERR("  sel_obj_sg is not  already  error = %d \n", v);
    return fail(TVM_DEV_EBADIRQ);
  }
  l4_msgtag_t tag = dev_request(dev, TVM_DEV_OP_REGISTER, slots, 2);
  if (l4_msgtag_has_error(tag) || l4_msgtag_label(tag) != 0) {
    TVM_ERR("Communicate with device fail error code = %d\n", int(l4_error(tag)));
    return fail(TVM_DEV_EFAIL);
  }
  if (first_word() != 0) {
    TVM_ERR("Register  device fail \n");
    return fail(TVM_DEV_EFAIL);
  }
  v = tvm_lookup(slots[0]);
  if (v != 0) {
    TVM_ERR(" Get_Irq is not  already  error = %d \n", v);
    return fail(TVM_DEV_EFAIL);
  }
  // Hands the interrupt object to the device side.
  l4_utcb_t *u = l4_utcb();
  // Word 0 is plain data. Words 1 and 2 together form the single item announced in the tag, with
  // the flexpage of sg in the second.
  u->mrs.mr[0] = 0;
  u->mrs.mr[1] = 0xE8;
  u->mrs.mr[2] = l4_obj_fpage(sg, 0, L4_CAP_FPAGE_RWSD).raw;
  tag = l4_ipc_call(slots[0], u, l4_msgtag(0, 1, 1, 0), L4_IPC_NEVER);
  if (l4_msgtag_has_error(tag) || l4_msgtag_label(tag) != 0) {
    TVM_ERR("Communicate with device fail error code = %d\n", int(l4_error(tag)));
    return fail(TVM_DEV_EFAIL);
  }
  if (first_word() != 0) {
    TVM_ERR("Sent irq cap error ! result = %d  \n", int(first_word()));
    return fail(TVM_DEV_EFAIL);
  }
  *dev_gate = slots[1];
  // The hand-over gate has done its work; slots[1] now belongs to the caller.
  delete_cap(slots[0]);
  return 0;
}

// The session is checked but neither sent nor deleted, so dev_op stays with the caller, unlike in
// tvm_close_dev.
int tvm_unreg_dev(unsigned long dev, unsigned long dev_op) {
  if (int r = check_gate_and_session(dev, dev_op, __func__)) return r;
  l4_msgtag_t tag = dev_request(dev, TVM_DEV_OP_UNREGISTER, nullptr, 0);
  if (l4_msgtag_has_error(tag) || l4_msgtag_label(tag) != 0) {
    TVM_ERR("Connect to device  fail error code = %d\n", int(l4_error(tag)));
    return TVM_DEV_EFAIL;
  }
  if (first_word() != 0) TVM_ERR("  Device free source fail\n");
  return 0;
}

}  // extern "C"
