// The capability provider's protocols: memory within the quota, the task
// dataspace, named capabilities and the meta protocol.
#include <cap_provider.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/dataspace>
#include <l4/re/env.h>
#include <l4/re/mem_alloc>
#include <l4/sys/task.h>

#include <cstring>

#include "tvm_log.h"

namespace {
constexpr unsigned kDsRights = L4_CAP_FPAGE_RWS;  // object flexpage 0x37
// A capability the kernel delivered as a local identifier: (word & 0x0E) == 0x0C.
constexpr l4_umword_t kLocalIdMask = 0x0E, kLocalId = 0x0C;
// One less than the name buffer in named_cap, which leaves room for the closing zero.
constexpr unsigned kMaxName = 63;
constexpr int kUnknownName = -19;
}  // namespace

// The tag's label picks the protocol, and each handler reads its own words from the stream in
// order. For the allocator the first word is the operation: 0 allocates, 1 frees, and any other
// value is answered like Proto_task_ds.
int Cap_provider_server::dispatch(l4_umword_t obj, L4::Ipc::Iostream &ios) {
  long proto = ios.tag().label();
  switch (proto) {
    case Proto_mem_alloc: {
      l4_uint32_t op = 0;
      ios >> op;
      if (op == 0) return mem_alloc(ios);
      if (op == 1) return mem_free(ios);
      return give_task_ds(ios);
    }
    case L4_PROTO_FACTORY:
      return disp_factory(obj, ios);
    case L4_PROTO_META:
      return generic_meta(ios);
    case Proto_task_ds:
      return give_task_ds(ios);
    case Proto_named_cap:
      return named_cap(ios);
    default:
      TVM_ERR("~~~~~~~~~~~~~~~~~~~~~~~~~~~~%p  \n", reinterpret_cast<void *>(proto));
      return -L4_EBADPROTO;
  }
}

// Shared by mem_alloc and factory_ds. It touches neither used nor records_, so the caller has to
// do the accounting. On failure the slot is given back and *ds stays unwritten.
long Cap_provider_server::alloc_ds(unsigned long size, unsigned long flags, l4_cap_idx_t *ds) {
  l4_cap_idx_t slot = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(slot)) return -L4_ENOMEM;
  long r = L4::Cap<L4Re::Mem_alloc>(upstream.cap())->alloc(size, L4::Cap<L4Re::Dataspace>(slot), flags);
  if (r != 0) {
    l4re_util_cap_free(slot);
    return r;
  }
  *ds = slot;
  return 0;
}

int Cap_provider_server::mem_alloc(L4::Ipc::Iostream &ios) {
  l4_uint32_t size = 0, flags = 0;
  ios >> size >> flags;
  TVM_LOG(2, "size=%x, usedsize=%x quota=%x ! \n", size, used, quota);
  // The sum is taken in 64 bits: size 0xFFFFF000 with used 0x2000 would wrap to 0x1000 in 32 bits
  // and pass the quota check.
  if (l4_uint64_t(size) + used > quota) {
    TVM_ERR("used size + size > quota. Alloc disallowed! \n");
    return -L4_EINVAL;
  }
  l4_cap_idx_t ds;
  long r = alloc_ds(size, flags, &ds);
  if (r != 0) return int(r);
  used += size;
  l4_uint32_t id = next_record_;
  // Steps of 4 keep the two low bits clear (4, 8, 12), which lets mem_free mask them off before
  // its lookup.
  next_record_ += 4;
  records_[id] = ds;
  // This host delivers no local identifiers: the answer names the record
  // that a free request gives back in the local-identifier form.
  ios << id << L4::Ipc::Snd_fpage(L4::Cap<void>(ds), kDsRights);
  return 0;
}

// Releases a dataspace by the record number that mem_alloc answered with. Until the record is
// erased, a failing step returns with it intact, so the same number can be sent again; afterwards
// that number is refused.
int Cap_provider_server::mem_free(L4::Ipc::Iostream &ios) {
  l4_uint32_t kind = 0, id = 0;
  ios >> kind >> id;
  // Bit 0 of kind is ignored: 0x0C and 0x0D both pass.
  if ((kind & kLocalIdMask) != kLocalId || id == 0) return -L4_EINVAL;
  // Only records this provider made are honoured: the identifier comes
  // from the sub-task.
  auto it = records_.find(id & ~3U);
  if (it == records_.end() || l4_is_invalid_cap(it->second)) return -L4_EINVAL;
  l4_cap_idx_t ds = it->second;
  // The size must be asked for before the free, while the dataspace still exists.
  long size = l4re_ds_size(ds);
  if (size < 0) return int(size);
  long r = L4::Cap<L4Re::Mem_alloc>(upstream.cap())->free(L4::Cap<L4Re::Dataspace>(ds));
  if (r != 0) return int(r);
  // The capability is removed here and from the tasks it was mapped to before its slot goes back
  // to the allocator. In the other order the slot could be handed out again while still occupied.
  l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(ds, 0, kDsRights), L4_FP_ALL_SPACES);
  l4re_util_cap_free(ds);
  records_.erase(it);
  // used is unsigned and would wrap if more were subtracted than it holds. In that case it stays
  // as it is and the caller gets an error, although the memory has already been released.
  if (static_cast<unsigned long>(size) <= used) {
    used -= unsigned(size);
    return 0;
  }
  TVM_ERR("free size > used size!! Some thing must be wrong... \n");
  return -L4_EINVAL;
}

int Cap_provider_server::give_task_ds(L4::Ipc::Iostream &ios) {
  TVM_LOG(2, "logic ~~%p  \n", reinterpret_cast<void *>(task_ds.cap()));
  TVM_LOG(2, "size ~~~~~%p  \n", reinterpret_cast<void *>(l4re_ds_size(task_ds.cap())));
  ios << L4::Ipc::Snd_fpage(task_ds, kDsRights);
  return 0;
}

// The name arrives packed four characters to a word, lowest byte first. A count of 6 takes two
// words, and only two bytes of the second are used.
int Cap_provider_server::named_cap(L4::Ipc::Iostream &ios) {
  l4_uint32_t declared = 0, count = 0;
  ios >> declared >> count;
  // This has to precede the loop: with count at most 63 the last index written is 62, so name[63]
  // stays zero and ends the string.
  if (declared > kMaxName || count > kMaxName) return -L4_EBADPROTO;
  char name[kMaxName + 1] = {};
  for (l4_uint32_t i = 0; i < count; i += 4) {
    l4_uint32_t w = 0;
    ios >> w;
    for (unsigned k = 0; k < 4 && i + k < count; ++k) name[i + k] = char(w >> (8 * k));
  }
  TVM_LOG(2, " get target name = %s \n", name);
  L4::Cap<L4::Ipc_gate> cap;
  if (get_cap(name, 0, &cap) != 0) return kUnknownName;
  // Without the delete right: a sub-task may call the host's gates, never
  // serve one (its server end travels only with that right) or delete it.
  ios << l4_uint32_t(0) << L4::Ipc::Snd_fpage(cap.fpage(L4_CAP_FPAGE_RWS), 0, 0xE0);
  return 0;
}

// Searches the table from the start, so the first of several rows with the same name wins. A null
// table matches nothing.
int Cap_provider_server::get_cap(char const *name, char, L4::Cap<L4::Ipc_gate> *cap) {
  for (int i = 0; table && i < table_count; ++i) {
    cap_info const &row = table[i];
    if (row.type == CAP_INFO_MEM_QUOTA || row.type == CAP_INFO_NO_CAP) continue;
    // The extra byte ends the string even when the name fills the whole field of the row.
    char row_name[sizeof row.name + 1] = {};
    std::memcpy(row_name, row.name, sizeof row.name);
    TVM_LOG(2, "cap_table[%d].cap_name = %s\n_cap_name =%s \n", i, row_name, name);
    if (std::strcmp(row_name, name) == 0) {
      *cap = L4::Cap<L4::Ipc_gate>(row.cap_sel);
      return 0;
    }
  }
  *cap = L4::Cap<L4::Ipc_gate>(L4_INVALID_CAP);
  return 1;
}

// The interfaces of the provider: the factory and the memory allocator.
int Cap_provider_server::generic_meta(L4::Ipc::Iostream &ios) {
  // The order here is the index order of operation 1. The 2 in operations 0 and 1 and the test in
  // operation 2 must change along with this list.
  static long const protos[] = {L4_PROTO_FACTORY, Proto_mem_alloc};
  l4_uint32_t op = 0;
  ios >> op;
  switch (op) {
    case 0:
      return 2;
    case 1: {
      l4_uint32_t idx = 0;
      ios >> idx;
      if (idx >= 2) return -L4_ERANGE;
      ios << l4_uint32_t(protos[idx]);
      return 0;
    }
    case 2: {
      l4_int32_t proto = 0;
      ios >> proto;
      return proto == L4_PROTO_FACTORY || proto == Proto_mem_alloc;
    }
    default:
      return -L4_ENOSYS;
  }
}

// Unlike generic_meta, which dispatch uses, this reports a single interface, the memory allocator,
// and answers through the return value alone.
int Cap_provider_server::handle_meta_request(L4::Ipc::Iostream &ios) {
  l4_uint32_t op = 0, arg = 0;
  ios >> op >> arg;
  switch (op) {
    case 0:
      return 1;
    case 1:
      return arg == 0 ? 0 : -L4_ERANGE;
    case 2:
      return arg == Proto_mem_alloc ? 1 : 0;
    default:
      return -L4_ENOSYS;
  }
}

// Null rows or a count of 0 also lead to the default. A quota row is returned as it stands, even
// if its size is 0.
extern "C" unsigned long find_mem_size(cap_info const *rows, int count) {
  for (int i = 0; rows && i < count; ++i) {
    if (rows[i].type != CAP_INFO_MEM_QUOTA) continue;
    TVM_LOG(2, "  new task mem size = %p \n", reinterpret_cast<void *>(l4_umword_t(rows[i].mem_size)));
    return rows[i].mem_size;
  }
  TVM_LOG(2, " new task mem size = %p \n", reinterpret_cast<void *>(0x1000000UL));
  return 0x1000000;
}

extern "C" int pdstartTask(cap_info const *, int, unsigned long) {
  TVM_ERR("function not support\n");
  return -1;
}
