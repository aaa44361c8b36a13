// The capability provider's factory protocol: dataspaces within the quota,
// namespaces and region maps from the host's factory.
#include <cap_provider.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/factory.h>
#include <l4/sys/ipc.h>
#include <l4/sys/task.h>

#include <cstring>

#include "tvm_log.h"

namespace {
constexpr long kProtoDataspace = 0x4000, kProtoNamespace = 0x4001, kProtoRm = 0x4005;
// A dataspace request whose page-rounded size equals kDefaultMarker is given default_ds_size
// instead of the size it named.
constexpr unsigned long kPage = 0x1000, kDefaultMarker = 0x10000000;
}  // namespace

// Takes only the protocol word from the stream. The words behind it stay there for factory_ds, so
// nothing else may be read before the switch. A gate label without the S right gets -1 whatever
// the protocol.
int Cap_provider_server::disp_factory(l4_umword_t obj, L4::Ipc::Iostream &ios) {
  l4_int32_t proto = 0;
  ios >> proto;
  if (!(obj & L4_CAP_FPAGE_S)) return -1;
  switch (proto) {
    case kProtoDataspace:
      return factory_ds(ios);
    case kProtoNamespace:
      TVM_ERR("[Simple_malloc] factory Namespace\n");
      return factory_forward(ios, proto, L4_CAP_FPAGE_RWS);
    case kProtoRm:
      TVM_ERR("[Simple_malloc] factory Rm\n");
      return factory_forward(ios, proto, L4_CAP_FPAGE_RS);
    case Proto_mem_alloc:
    case L4_PROTO_FACTORY:
      TVM_ERR("[Simple_malloc] factory factory and Mem_alloc \n");
      return -L4_EINVAL;
    case L4_PROTO_SCHEDULER:
      TVM_ERR("[Simple_malloc] factory Scheduler \n");
      return -L4_EINVAL;
    case L4_PROTO_LOG:
      TVM_ERR("[Simple_malloc] factory L4_PROTO_LOG \n");
      return -L4_EINVAL;
    default:
      TVM_ERR(" factory Default \n");
      return -L4_EINVAL;
  }
}

// Size and flags each follow a type word, which is read only to reach the value behind it.
int Cap_provider_server::factory_ds(L4::Ipc::Iostream &ios) {
  l4_uint32_t size_type = 0, size = 0, flags_type = 0, flags = 0;
  ios >> size_type >> size >> flags_type >> flags;
  // Rounded in 64 bits: a size near 4 GiB must not wrap to a small one.
  l4_uint64_t want = (l4_uint64_t(size) + kPage - 1) & ~l4_uint64_t(kPage - 1);
  TVM_LOG(2, "[Simple_malloc] factory Dataspace size=%x, usedsize=%x quota=%x ! \n", unsigned(want), used, quota);
  // The comparison comes after rounding, so 0x0FFFF001 also becomes 0x10000000 and takes the
  // default. The default is then checked against the quota like any other size.
  if (want == kDefaultMarker) {
    want = default_ds_size;
    TVM_LOG(2, "[Simple_malloc] factory Dataspace size=%x! \n", unsigned(want));
  }
  // A request past the quota is cut to what is left, while mem_alloc refuses it. With quota
  // 0x100000 and used 0xF0000, a request for 0x20000 gets 0x10000. The inner test keeps the
  // unsigned subtraction from wrapping when used has reached the quota.
  if (want + used > quota) {
    want = used < quota ? quota - used : 0;
    TVM_LOG(2, "used size + size > quota. Alloc size=%x[%ld] \n", unsigned(want), long(want));
  }
  TVM_LOG(2, "[Simple_malloc] factory Dataspace size= %d[%x],flag=%d[%x] \n", int(want), unsigned(want), int(flags),
          unsigned(flags));
  TVM_LOG(2, "[Simple_malloc] factory Dataspace parentMalloc = %x validate=%d \n", unsigned(upstream.cap()),
          upstream.is_valid());
  l4_cap_idx_t ds = L4_INVALID_CAP;
  long r = alloc_ds(static_cast<unsigned long>(want), flags, &ds);
  TVM_LOG(2, "[Simple_malloc] factory Dataspace err = %d,ds=%x, ds.is_valid = %d, ds.validate= %d \n", int(r),
          unsigned(ds), l4_is_valid_cap(ds), r == 0);
  if (r != 0) {
    TVM_LOG(5, "  factory Dataspace err=%d, %s \n", int(r), std::strerror(int(-r)));
    return int(r);
  }
  // Accounted only once the memory exists: a refused request costs nothing.
  used += unsigned(want);
  ios << L4::Ipc::Snd_fpage(L4::Cap<void>(ds), L4_CAP_FPAGE_RWS);
  return 0;
}

// Repeats the create request to upstream as a raw IPC call and passes the received capability on
// with the given rights. The slot is kept only if upstream reports no error and exactly one item
// arrived.
int Cap_provider_server::factory_forward(L4::Ipc::Iostream &ios, long proto, unsigned rights) {
  l4_cap_idx_t slot = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(slot)) return -L4_ENOMEM;
  l4_utcb_t *u = l4_utcb();
  // The call reuses this thread's message registers, so whatever is needed from the client's
  // request must have been read by now.
  u->mrs.mr[0] = l4_umword_t(proto);
  u->brs.bdr = 0;
  u->brs.br[0] = slot | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP;
  // There is no time-out: the serving thread stands still until upstream answers.
  l4_msgtag_t t = l4_ipc_call(upstream.cap(), u, l4_msgtag(L4_PROTO_FACTORY, 1, 0, 0), L4_IPC_NEVER);
  long r = l4_error(t);
  if (proto == kProtoRm)
    TVM_ERR("[Simple_malloc] factory Rm err = %d, ko.is_valid = %d, ko.validate= %d \n", int(r), 1,
            r == 0 && l4_msgtag_items(t) == 1);
  if (r == 0 && l4_msgtag_items(t) != 1) r = -L4_EINVAL;  // nothing was created
  if (r != 0) {
    l4re_util_cap_free(slot);
    return int(r);
  }
  ios << L4::Ipc::Snd_fpage(L4::Cap<void>(slot), rights);
  return 0;
}

// The proxy's address becomes the gate's label, so the proxy must outlive the gate. *cap is
// written only on success.
int Cap_provider_server::bind_schedule_server(Sched_proxy *proxy, L4::Cap<L4::Ipc_gate> *cap) {
  if (!proxy || !cap) return 1;
  l4_cap_idx_t slot = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(slot)) return 1;
  // Without a valid server_thread the gate is created unbound.
  l4_cap_idx_t thread = server_thread.is_valid() ? server_thread.cap() : L4_INVALID_CAP;
  if (l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, slot, thread, reinterpret_cast<l4_umword_t>(proxy))) != 0) {
    l4re_util_cap_free(slot);
    return 1;
  }
  *cap = L4::Cap<L4::Ipc_gate>(slot);
  return 0;
}
