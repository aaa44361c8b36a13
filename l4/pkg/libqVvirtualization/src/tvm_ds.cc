// Dataspaces through the tvm interface: attach an existing one, allocate a
// fresh one, serve a range of this task's memory, and release them again.
#include <l4/re/c/mem_alloc.h>
#include <l4/re/c/rm.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/task.h>
#include <tvm_memds.h>
#include <tvm_object.h>

#include <cstring>

#include "tvm_log.h"

namespace {

constexpr unsigned char kPageOrder = 12;

// Attaches the whole dataspace at an address the region map chooses.
int attach_whole(l4_cap_idx_t ds, l4_addr_t *addr) {
  void *a = nullptr;
  int r = l4re_rm_attach(&a, 0, L4RE_RM_SEARCH_ADDR, ds, 0, kPageOrder);
  if (r == 0) *addr = reinterpret_cast<l4_addr_t>(a);
  return r;
}

// Drops this task's capability of the dataspace and frees its slot.
void drop_cap(l4_cap_idx_t ds) {
  l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(ds, 0, L4_CAP_FPAGE_RWS), L4_FP_ALL_SPACES);
  l4re_util_cap_free(ds);
}

int attach_existing(unsigned long *ds, unsigned long *addr, unsigned long *size) {
  if (tvm_lookup(*ds) != 0) {
    TVM_ERR_IN("tvm_create_ds", "  INVALID DATASPACE CAP \n");
    return -3;
  }
  long total = l4re_ds_size(*ds);
  l4_addr_t a = 0;
  int r = total < 0 ? int(total) : attach_whole(*ds, &a);
  if (r != 0) {
    TVM_ERR_IN("tvm_create_ds", "  Attaching data space: %s \n", std::strerror(-r));
    l4re_util_cap_free(*ds);
    return -7;
  }
  *addr = a;
  *size = static_cast<unsigned long>(total);
  return 0;
}

int allocate(unsigned long *ds, unsigned long *addr, unsigned long const *size) {
  TVM_LOG(1, "  Create ds \n");
  l4_cap_idx_t slot = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(slot)) TVM_ERR_IN("tvm_create_ds", "  INVALID DATASPACE CAP \n");
  long r = l4re_ma_alloc(*size, slot, 0);
  if (r != 0) {
    TVM_ERR_IN("tvm_create_ds", "  Alloc memory fail !  \n");
    TVM_ERR_IN("tvm_create_ds", "Create ds fail  \n");
    l4re_util_cap_free(slot);
    return -7;
  }
  l4_addr_t a = 0;
  r = attach_whole(slot, &a);
  if (r != 0) {
    TVM_ERR_IN("tvm_create_ds", "  Attaching data space fail:error(%d) \n", int(r));
    TVM_ERR_IN("tvm_create_ds", "Create ds fail  \n");
    // The memory would otherwise stay allocated with no capability left.
    l4re_ma_free(slot);
    l4re_util_cap_free(slot);
    return -7;
  }
  *ds = slot;
  *addr = a;
  return 0;
}

// Serves [addr, addr + size) of this task's memory through a new gate.
int serve(unsigned long *ds, unsigned long addr, unsigned long size) {
  TVM_LOG(1, "  Create ds \n");
  L4::Cap<L4::Ipc_gate> gate;
  // The served size is a 32-bit word of the dataspace protocol.
  bool fits = static_cast<unsigned int>(size) == size && addr + size >= addr;
  if (!fits || create_memds(addr, unsigned(size), 0, &gate) != 0) {
    TVM_ERR("create_memds error\n");
    TVM_ERR("Create ds fail  \n");
    return -7;
  }
  *ds = gate.cap();
  return 0;
}

}  // namespace

extern "C" {

int tvm_create_ds(unsigned long *ds, unsigned long, unsigned long *addr, unsigned long *size,
                  unsigned char flags) {
  if (!ds || !addr || !size) return -4;
  if (!(flags & TVM_DS_ALLOC)) return attach_existing(ds, addr, size);
  if (!(flags & TVM_DS_SERVE)) return allocate(ds, addr, size);
  return serve(ds, *addr, *size);
}

int tvm_ds_ctrl(unsigned long ds, unsigned long addr, unsigned long mode, ...) {
  if (addr == 0) return -4;
  l4_cap_idx_t region_ds = L4_INVALID_CAP;
  if (mode == 0) {
    TVM_LOG(1, "  Detach is doing the addr = %x  \n", unsigned(addr));
    if (l4re_rm_detach_srv(addr, 1, &region_ds, L4RE_RM_DETACH_OVERLAP, L4RE_THIS_TASK_CAP) < 0) {
      TVM_ERR("  Detach is error \n");
      TVM_ERR("destory reference dataspace fail  \n");
      return -3;
    }
    drop_cap(ds);
    return 0;
  }
  TVM_LOG(1, "free stable ds\n");
  L4::Cap<L4::Ipc_gate> gate(ds);
  if (destory_memds(&gate) == 0) {
    drop_cap(ds);
    TVM_LOG(1, "ds cap in stable ds list\n");
    return 0;
  }
  TVM_LOG(1, "ds cap not in stable ds list\n");
  if (l4re_rm_detach_srv(addr, 1, &region_ds, L4RE_RM_DETACH_OVERLAP, L4RE_THIS_TASK_CAP) < 0) {
    TVM_ERR("  Detach error \n");
    TVM_ERR("destory dataspace fail  \n");
    return -3;
  }
  if (l4re_ma_free(ds) != 0) {
    TVM_ERR("  Mem free is error \n");
    TVM_ERR("destory dataspace fail  \n");
    return -3;
  }
  TVM_LOG(1, "  Cap free is doing \n");
  drop_cap(ds);
  return 0;
}

}  // extern "C"
