// The operations of "ta_manager". Each answer is written only after the
// call's references are given back: dropping the last one stops a TA
// through this thread's registers.
#include <l4/sys/ipc.h>
#include <string.h>

#include "loader_log.h"
#include "own_time.h"
#include "ta_bridges.h"
#include "ta_manager_gate.h"
#include "zta_ctrl_ops.h"
#include "zta_instance.h"

namespace ZtaMgmt {
namespace {

constexpr uint32_t kItemNotFound = 0xFFFF0008;
constexpr uint32_t kBusy = 0xFFFF000D;
constexpr uint32_t kOutOfMemory = 0xFFFF000C;

// A TEE_UUID as it travels: its 16 bytes in four 32-bit words.
TEE_UUID read_uuid(L4::Ipc::Iostream &ios) {
  uint32_t w[4];
  for (uint32_t &x : w) ios >> x;
  TEE_UUID u;
  memcpy(&u, w, sizeof(u));
  return u;
}

void write_uuid(L4::Ipc::Iostream &ios, TEE_UUID const &u) {
  uint32_t w[4];
  memcpy(w, &u, sizeof(u));
  for (uint32_t x : w) ios << x;
}

bool same_uuid(TEE_UUID const &a, TEE_UUID const &b) { return memcmp(&a, &b, sizeof(a)) == 0; }

}  // namespace

int Zta_manager_server::dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  uint32_t op = ~0u;
  ios >> op;
  return serve(op, ios);
}

int Zta_manager_server::serve(uint32_t op, L4::Ipc::Iostream &ios) {
  switch (op) {
    case TA_MANAGER_OP_OPEN_BRIDGE:
      return open_bridge(ios);
    case TA_MANAGER_OP_CLOSE_BRIDGE:
      return close_bridge(ios);
    case TA_MANAGER_OP_TASK_UUID:
      return task_uuid(ios);
    case TA_MANAGER_OP_TA_GATE:
      return ta_gate(ios);
    case TA_MANAGER_OP_TARGET_ENDED:
      return target_ended(ios);
    case TA_MANAGER_OP_CALLER_IDENTITY:
      return caller_identity(ios);
    default:
      return -L4_ENOSYS;
  }
}

int Zta_manager_server::open_bridge(L4::Ipc::Iostream &ios) {
  TEE_UUID source_uuid = read_uuid(ios);
  TEE_UUID target_uuid = read_uuid(ios);
  // A TA opens bridges only for itself.
  if (!same_uuid(source_uuid, caller_)) {
    ZTA_LOADER_ERR("bridge source is not the calling TA.\n");
    return -L4_EINVAL;
  }
  Instance_ref source = Instances::find(source_uuid);
  if (!source) {
    ZTA_LOADER_ERR("unable to find source ZTA.\n");
    return -L4_EINVAL;
  }
  // A TA calling itself would wait on its own main thread for ever.
  if (same_uuid(source_uuid, target_uuid)) {
    source.reset();
    ios << kBusy;
    return -L4_EBUSY;
  }
  // Refused before the target is started for it.
  if (ZtaMgmt::bridges_from(source.get()) >= kMaxBridgesPerTa) {
    ZTA_LOADER_ERR("too many bridges from one TA (at most %u)\n", unsigned(kMaxBridgesPerTa));
    source.reset();
    ios << kOutOfMemory;
    return -L4_ENOMEM;
  }
  Instance_ref target;
  {
    // The caller waits on the loader meanwhile: not its own time.
    ZtaLoader::Loader_work starting;
    // Held for the open until its bridge holds it (client_holds.h).
    target = Instances::find_or_start_for_open(target_uuid, nullptr);
  }
  if (!target) {
    ZTA_LOADER_ERR("failed (%x) to create ZTA\n", kItemNotFound);
    source.reset();
    ios << kItemNotFound;
    return -L4_EIO;
  }
  // The client gate: the bridged TA's own sessions, under the identity the
  // loader vouches for. The control gate, with quit and release, stays the
  // loader's.
  l4_cap_idx_t gate = target->client_gate().cap();
  uint32_t id = l4_is_valid_cap(gate) ? ZtaMgmt::open_bridge(source.get(), target) : 0;
  target->open_done(nullptr, false);
  target.reset();
  source.reset();
  if (id == 0) {
    ZTA_LOADER_ERR("no bridge left for the TA\n");
    ios << kOutOfMemory;
    return -L4_ENOMEM;
  }
  ios << id << L4::Ipc::Snd_fpage(L4::Cap<void>(gate), L4_CAP_FPAGE_RWS);
  return 0;
}

int Zta_manager_server::close_bridge(L4::Ipc::Iostream &ios) {
  uint32_t id = 0;
  ios >> id;
  // A TA closes only its own bridges: the identifiers are handles any TA
  // could guess.
  bool closed;
  {
    // Dropping the target may stop it, which its caller waits on the
    // loader for meanwhile: not its own time.
    ZtaLoader::Loader_work stopping;
    Instance_ref self = Instances::find(caller_);
    closed = self && ZtaMgmt::close_bridge(id, self.get());
  }
  if (!closed) {
    ZTA_LOADER_ERR("can't find bridge by id(%x)\n", id);
    return -L4_ENOENT;
  }
  return 0;
}

int Zta_manager_server::target_ended(L4::Ipc::Iostream &ios) {
  uint32_t id = 0;
  ios >> id;
  int ended = -1;
  {
    Instance_ref self = Instances::find(caller_);
    if (self) ended = ZtaMgmt::bridge_target_ended(id, self.get());
  }
  if (ended < 0) {
    ZTA_LOADER_ERR("can't find bridge by id(%x)\n", id);
    return -L4_ENOENT;
  }
  ios << uint32_t(ended);
  return 0;
}

// Answered from the loader's own records: the TA that runs as the task
// and holds a bridge to the asker. Nothing the caller of the asker wrote.
int Zta_manager_server::caller_identity(L4::Ipc::Iostream &ios) {
  uint32_t task = 0;
  ios >> task;
  TEE_UUID u;
  {
    Instance_ref asker = Instances::find(caller_);
    Instance_ref source = Instances::find_task(pid_t(task));
    if (!asker || !source || !ZtaMgmt::bridged(source.get(), asker.get())) return -L4_ENOENT;
    u = source->uuid();
  }
  write_uuid(ios, u);
  return 0;
}

int Zta_manager_server::task_uuid(L4::Ipc::Iostream &ios) {
  uint32_t driver_id = 0;
  ios >> driver_id;
  TEE_UUID u;
  if (!Instances::find_driver(driver_id, &u)) return -L4_ENOENT;
  write_uuid(ios, u);
  return 0;
}

int Zta_manager_server::ta_gate(L4::Ipc::Iostream &ios) {
  TEE_UUID want = read_uuid(ios);
  // Another TA's service gate is for driver TAs only.
  bool driver;
  {
    Instance_ref self = Instances::find(caller_);
    driver = self && self->config().ta_type == TA_TYPE_DRIVER;
  }
  if (!driver) {
    ZTA_LOADER_ERR("TA gate refused: the caller is not a driver TA\n");
    return -L4_EPERM;
  }
  l4_cap_idx_t gate;
  {
    Instance_ref z = Instances::find(want);
    if (!z) {
      ZTA_LOADER_ERR("unable to find TA\n");
      return -L4_ENOENT;
    }
    gate = z->service_gate();
  }
  ios << L4::Ipc::Snd_fpage(L4::Cap<void>(gate), L4_CAP_FPAGE_RWS);
  return 0;
}

}  // namespace ZtaMgmt
