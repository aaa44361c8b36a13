// Kernel objects through the tvm interface: validity, revocation, gates,
// interrupt objects, waiting, scheduling and (refused) task creation.
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/factory.h>
#include <l4/sys/ipc_gate.h>
#include <l4/sys/irq.h>
#include <l4/sys/scheduler.h>
#include <l4/sys/task.h>
#include <tvm_object.h>

#include "tvm_log.h"

namespace {

// Attached as it stands, without the shift by two that gate labels get.
constexpr l4_umword_t kIrqLabel = 0xDEAD;

// -2000 minus the IPC error code, or the reply label.
long result_of(l4_msgtag_t tag) { return l4_error(tag); }

}  // namespace

extern "C" {

int tvm_lookup(unsigned long sel) {
  if (l4_is_invalid_cap(sel)) {
    TVM_LOG(3, "Capability is invalid!\n");
    return -3;
  }
  // Bit 0 is cleared before asking. The kernel answers 1 for a capability that is present; an
  // empty slot or an error gives another value and so -3.
  long r = result_of(l4_task_cap_valid(L4RE_THIS_TASK_CAP, sel & ~1UL));
  if (r != 1) {
    TVM_LOG(3, "Capability is invalidate! %d\n", int(r));
    return -3;
  }
  TVM_LOG(1, " Capability is validate! %d  \n", int(r));
  return 0;
}

// The unmap applies to the given task, but the slot is returned to this task's allocator. The
// result is 0 whatever the unmap reported.
int tvm_revoke(unsigned long sel, unsigned long task) {
  l4_task_unmap(task, l4_obj_fpage(sel, 0, L4_CAP_FPAGE_RWSD), L4_FP_DELETE_OBJ);
  l4re_util_cap_free(sel);
  return 0;
}

int tvm_create_pt(unsigned long *pt, unsigned long, unsigned long ec, unsigned long label) {
  if (!pt) return -4;
  if (l4_is_invalid_cap(ec)) {
    TVM_ERR("  ec cap invalid \n");
    return -3;
  }
  // The selector is stored before the gate exists, so it means something only when 0 is returned.
  l4_cap_idx_t slot = l4re_util_cap_alloc();
  *pt = slot;
  if (l4_is_invalid_cap(slot)) {
    TVM_ERR("  Creating portal fail ! error = %d  \n", -L4_ENOMEM);
    return -3;
  }
  // The low two bits of a gate label are taken by rights, so label 5 is stored as 20 and the top
  // two bits of a label are lost.
  long r = result_of(l4_factory_create_gate(l4re_env()->factory, slot, ec, label << 2));
  if (r != 0) {
    TVM_ERR("  Creating portal fail ! error = %d  \n", int(r));
    l4re_util_cap_free(slot);
    return -3;
  }
  return 0;
}

// A bad thread gives -32. The gate is not checked beforehand; if it is unusable the bind fails
// with -34.
int tvm_pt_ctrl(unsigned long pt, unsigned long ec, unsigned long label) {
  if (tvm_lookup(ec) != 0) {
    TVM_ERR("Ec cap invalid\n");
    return -32;
  }
  long r = result_of(l4_ipc_gate_bind_thread(pt, ec, label << 2));
  if (r != 0) {
    TVM_ERR("Binding portal fail :error = %d \n", int(r));
    return -34;
  }
  return 0;
}

int tvm_create_sg(unsigned long *sg, unsigned long pd, unsigned long ec) {
  if (!sg) return -4;
  // The task is only validated; the interrupt object is created through this task's own factory.
  if (tvm_lookup(pd) != 0) {
    TVM_ERR("  pd cap invalid\n");
    return -31;
  }
  if (tvm_lookup(ec) != 0) {
    TVM_ERR("  ec cap invalid \n");
    return -32;
  }
  l4_cap_idx_t slot = l4re_util_cap_alloc();
  *sg = slot;
  if (l4_is_invalid_cap(slot)) return -3;
  long r = result_of(l4_factory_create_irq(l4re_env()->factory, slot));
  if (r != 0) {
    TVM_ERR("Could not create IRQ object: %lx\n", static_cast<unsigned long>(r));
    return -3;
  }
  r = result_of(l4_irq_attach(slot, kIrqLabel, ec));
  if (r != 0) {
    TVM_ERR("  Error attaching to IRQ : %d \n", int(r));
    return -7;
  }
  return 0;
}

// Ignores its arguments and blocks the calling thread for one message. The data stays in that
// thread's registers for the caller to read, but the sender's label is not passed on.
int tvm_ec_ctrl(...) {
  l4_utcb_t *u = l4_utcb();
  l4_umword_t label = 0;
  l4_msgtag_t tag = l4_ipc_wait(u, &label, L4_IPC_NEVER);
  if (l4_msgtag_has_error(tag)) {
    TVM_ERR("  Thread: portal wait error: %x \n", unsigned(l4_ipc_error(tag, u)));
    return -7;
  }
  return 0;
}

int tvm_sc_ctrl(unsigned long sc, unsigned long ec, unsigned long param) {
  // Only the scheduler from the environment is accepted, not another selector for it.
  if (sc != l4re_env()->scheduler) {
    TVM_ERR("sel_obj_sc: %x \n", unsigned(sc));
    return -33;
  }
  // For 0x2710020 the low byte gives priority 0x20 and the bits from 12 up give quantum 0x2710,
  // which is 10000. Bits 8 to 11 are ignored.
  l4_sched_param_t sp = l4_sched_param(unsigned(param & 0xFF), unsigned(param >> 12));
  if (result_of(l4_scheduler_run_thread_u(sc, ec, &sp, l4_utcb())) != 0) {
    TVM_ERR(" Run thread  fail \n");
    return -7;
  }
  return 0;
}

// Has no successful outcome: missing arguments give -4, complete ones -7, and pd is never written.
int tvm_create_pd(unsigned long *pd, unsigned long, cap_info *caps, unsigned long count) {
  if (!pd || !caps) return -4;
  if (count == 0) {
    TVM_ERR(" Parameter error \n");
    return -4;
  }
  TVM_ERR("function not support\n");
  TVM_ERR("  create task fail \n");
  return -7;
}

}  // extern "C"
