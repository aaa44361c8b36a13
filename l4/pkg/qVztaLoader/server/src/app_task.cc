/*
 * Holds the kernel objects of one TA task and takes them down again when the task ends. The
 * constructor takes empty capability slots, create_task_objects and storage_partitions fill them,
 * and cap_choice and cap_sources describe the result for the start-up code. The task's exit
 * arrives as a message in dispatch, which records the value, releases the objects and posts the
 * semaphore that wait_for_exit polls. Release may be asked for from more than one side, so it runs
 * under release_lock_ and takes effect once.
 */
#include "app_task.h"

#include <errno.h>
#include <l4/cxx/exceptions>
#include <l4/re/c/mem_alloc.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/re/util/object_registry>
#include <l4/sys/factory.h>
#include <l4/sys/ipc.h>
#include <l4/sys/task.h>
#include <string.h>
#include <time.h>

#include "cap_tables.h"
#include "flag_caps.h"
#include "loader_log.h"
#include "loader_settings.h"
#include "server_thread.h"
#include "sst_client.h"
#include "ta_manager_gate.h"
#include "ta_name_space.h"

namespace ZtaLoader {
namespace {

enum : long {
  // The first label is what dispatch accepts on the parent gate; the second is sent to the memory
  // factory after a task's objects are deleted.
  kProtoParent = 0x4002,
  kProtoReleaseNotice = 0x4006,
};

// A slot from the allocator or Out_of_memory with msg.
l4_cap_idx_t take_slot(char const *msg) {
  l4_cap_idx_t c = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(c)) throw L4::Out_of_memory(msg);
  return c;
}

// Deletes the object in slot and returns the slot (only slots of the
// allocator; a borrowed capability is only forgotten).
void delete_and_free(l4_cap_idx_t *slot, bool owned) {
  // The slot is set invalid at the end, so a repeated call does nothing; the destructor relies on
  // this after an earlier release.
  if (l4_is_invalid_cap(*slot)) return;
  if (owned) {
    // The object goes before the slot, since a freed slot can be handed out again at once.
    l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(*slot, 0, L4_CAP_FPAGE_RWSD), L4_FP_DELETE_OBJ);
    l4re_util_cap_free(*slot);
  }
  *slot = L4_INVALID_CAP;
}

void check_factory(l4_msgtag_t t, char const *msg) {
  long r = l4_error(t);
  if (r < 0) throw L4::Runtime_error(r, msg);
}

// Whether the allocator answers the factory protocol (the meta query).
bool speaks_factory(l4_cap_idx_t c) {
  l4_msg_regs_t *mr = l4_utcb_mr();
  mr->mr[0] = 2;  // meta: supports protocol
  mr->mr[1] = l4_umword_t(L4_PROTO_FACTORY);
  l4_msgtag_t t = l4_ipc_call(c, l4_utcb(), l4_msgtag(L4_PROTO_META, 2, 0, 0), L4_IPC_NEVER);
  // The IPC error is tested first, because without an answer the label means nothing. Only a
  // positive label counts as support.
  return !l4_msgtag_has_error(t) && l4_msgtag_label(t) > 0;
}

}  // namespace

L4Re::Util::Object_registry *task_parent_registry() {
  // Started on first use and shared by later callers. A failed start is remembered as null, so
  // later calls throw as well.
  static L4Re::Util::Object_registry *r = start_server_thread("ta_parent");
  if (!r) throw L4::Runtime_error(-L4_ENOMEM, "creating server thread");
  return r;
}

App_task::App_task(L4Re::Util::Object_registry *registry) : registry_(registry) {
  struct {
    l4_cap_idx_t *slot;
    char const *msg;
  } const slots[] = {
      {&task_, "allocating task cap"},          {&thread_, "allocating thread cap"},
      {&control_gate_, "allocating ipc gate cap"}, {&service_gate_, "allocating ipc gate cap"},
      {&region_map_, "allocating region-map cap"}, {&log_, "allocating log cap"},
      {&scheduler_, "allocating scheduler cap"},  {&file_partition_, "allocating sst cap"},
      {&rpmb_partition_, "allocating rpmb cap"},
  };
  // Counts the slots filled so far. If the fifth allocation throws, taken is 4 and entries 3 down
  // to 0 are given back; the destructor does not run for a constructor that throws, so this is the
  // only cleanup.
  size_t taken = 0;
  try {
    for (auto const &s : slots) {
      *s.slot = take_slot(s.msg);
      ++taken;
    }
  } catch (...) {
    while (taken) {
      --taken;
      l4re_util_cap_free(*slots[taken].slot);
      *slots[taken].slot = L4_INVALID_CAP;
    }
    throw;
  }
  flag_caps_ = new cap_list_entry[kFlagCapsBlock]();
  // An allocator that does not speak the protocol is noted as invalid here and turns into an
  // exception only in create_task_objects.
  mem_factory_ = speaks_factory(L4RE_MEM_ALLOC_CAP) ? l4_cap_idx_t(L4RE_MEM_ALLOC_CAP) : L4_INVALID_CAP;
  factory_ = L4RE_FACTORY_CAP;
  sem_init(&exit_sem_, 0, 0);

  if (registry_) {
    L4::Cap<L4::Kobject> gate = registry_->register_obj(this);
    if (gate.is_valid())
      parent_gate_ = gate.cap();
    else
      ZTA_LOADER_ERR("cannot register the parent gate of a TA task\n");
  }
}

App_task::~App_task() {
  // No exit signal reaches the object from here on.
  if (registry_ && !l4_is_invalid_cap(parent_gate_)) registry_->unregister_obj(this);
  parent_gate_ = L4_INVALID_CAP;
  {
    // Waits for a release that is still running on another thread and may be using process_.
    std::lock_guard<std::mutex> hold(release_lock_);
    process_.reset();
  }
  delete[] flag_caps_;
  if (ta_ns_owner_) get_ta_name_space().release_owner(ta_ns_owner_);
  // Partitions taken from the loader's environment are only forgotten below; slots already
  // released are invalid and are skipped.
  bool borrowed = static_storage_;
  l4_cap_idx_t *owned[] = {&rpmb_partition_, &file_partition_, &scheduler_, &log_, &region_map_,
                           &service_gate_, &control_gate_, &thread_, &task_};
  for (l4_cap_idx_t *c : owned) {
    bool partition = c == &rpmb_partition_ || c == &file_partition_;
    delete_and_free(c, !(partition && borrowed));
  }
  sem_destroy(&exit_sem_);
}

int App_task::dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  l4_msgtag_t tag = ios.tag();
  if (tag.label() != kProtoParent) return -L4_EBADPROTO;
  l4_uint32_t op = 0, sig = 0, val = 0;
  ios >> op;
  if (op != 0) return -L4_ENOSYS;
  ios >> sig >> val;
  // Only signal 0 reports the end of the task; others are acknowledged and ignored.
  if (sig != 0) return 0;
  // The task's own value comes first; the starter reports the end again
  // when the release below kills the process before it noted the send.
  if (exit_seen_) return L4::L4_ENOREPLY;
  exit_seen_ = true;
  // The value is stored before the state with release order, so a thread that reads kTaExited with
  // acquire order also sees the value.
  exit_value_ = val;
  state_.store(kTaExited, std::memory_order_release);
  release_task_objects();
  // Posted after the release, so a waiter that wakes up finds the task's objects already gone. No
  // reply follows, as the sender has just been killed.
  sem_post(&exit_sem_);
  return L4::L4_ENOREPLY;
}

void App_task::release_task_objects() {
  std::lock_guard<std::mutex> hold(release_lock_);
  // The caller must hold release_lock_ for release_locked, which does not take it itself.
  release_locked();
}

void App_task::release_locked() {
  // Once per task: the exit signal and the stop sequence may both ask.
  if (released_) return;
  released_ = true;
  // The task's end: its process, then every object made for it.
  if (process_) process_->kill();
  bool borrowed = static_storage_;
  delete_and_free(&task_, true);
  delete_and_free(&thread_, true);
  delete_and_free(&region_map_, true);
  delete_and_free(&log_, true);
  delete_and_free(&scheduler_, true);
  delete_and_free(&control_gate_, true);
  delete_and_free(&service_gate_, true);
  delete_and_free(&file_partition_, !borrowed);
  delete_and_free(&rpmb_partition_, !borrowed);
  // The factory itself is not deleted, only notified. The send may wait without limit, but the
  // answer is awaited for at most 2^20 microseconds, about one second, and its result is ignored.
  if (!l4_is_invalid_cap(mem_factory_))
    l4_ipc_call(mem_factory_, l4_utcb(), l4_msgtag(kProtoReleaseNotice, 0, 0, 0), l4_timeout(L4_IPC_TIMEOUT_NEVER, l4_timeout_rel(1, 20)));
}

void App_task::create_task_objects() {
  // Throws at the first step that fails; objects made until then stay in their slots for the
  // release or the destructor to delete.
  if (l4_is_invalid_cap(mem_factory_)) throw L4::Runtime_error(-L4_ENOSYS, "allocating new region map");
  check_factory(l4re_ma_create_rm(mem_factory_, region_map_), "allocating new region map");
  check_factory(l4_factory_create_gate(factory_, control_gate_, L4_INVALID_CAP, 0), "allocating new ipc gate");
  check_factory(l4_factory_create_gate(factory_, service_gate_, L4_INVALID_CAP, 0), "allocating new ipc gate");
  // One byte longer than the configured tag, which may fill its field without a terminator.
  char tag[sizeof(cfg_.log_tag) + 1] = {};
  memcpy(tag, cfg_.log_tag, sizeof(cfg_.log_tag));
  check_factory(l4re_ma_create_log(mem_factory_, log_, tag, "B"), "allocating new log");
  check_factory(l4re_ma_create_scheduler(mem_factory_, scheduler_, 0xA0, 0x90), "allocating new scheduler");
  static_row_ = find_static_ta_caps(cfg_.uuid);
  if (collect_flag_caps(flag_caps_, cfg_.ta_flags) < 0)
    throw L4::Runtime_error(-L4_EINVAL, "too many flag capabilities");
}

namespace {

// The bound on the storage server's answer when calls have none.
constexpr uint32_t kStorageBoundMs = 30000;

bool names_partition(uint32_t access_caps) {
  // Bit n of access_caps selects entry n, so 0x5 looks at entries 0 and 2. The list ends at an
  // entry without a name, and the limit of 32 keeps the shift within the mask.
  for (unsigned n = 0; n < 32 && access_cap_list[n].name; ++n) {
    if (!(access_caps & (1u << n))) continue;
    char const *name = access_cap_list[n].name;
    if (strcmp(name, "sst_client") == 0 || strcmp(name, "sst_l1_client") == 0) return true;
  }
  return false;
}

}  // namespace

void App_task::storage_partitions() {
  if (cfg_.ta_type == TA_TYPE_DRIVER && cfg_.version != TA_CFG_VERSION_2) return;
  if (static_sst_caps const *row = find_static_sst_caps(cfg_.uuid)) {
    // The loader's own partitions: borrowed, never deleted.
    for (l4_cap_idx_t *c : {&file_partition_, &rpmb_partition_}) delete_and_free(c, true);
    l4re_env_cap_entry_t const *f = l4re_env_get_cap_e(row->vfs_cap, l4re_env());
    l4re_env_cap_entry_t const *r = l4re_env_get_cap_e(row->rpmb_cap, l4re_env());
    file_partition_ = f ? f->cap : L4_INVALID_CAP;
    rpmb_partition_ = r ? r->cap : L4_INVALID_CAP;
    // Makes the release and the destructor leave these two capabilities alone.
    static_storage_ = true;
    has_file_partition_ = has_rpmb_partition_ = true;
    return;
  }
  // A TA that names no partition among its capabilities never uses one.
  bool named = cfg_.version != TA_CFG_VERSION_2 || names_partition(cfg_.access_caps);
  if (!named) return;
  sst_uuid u;
  static_assert(sizeof(u) == sizeof(cfg_.uuid), "UUID layouts");
  memcpy(&u, &cfg_.uuid, sizeof(u));
  // A configured timeout of 0 means no bound for other calls, but here it becomes 30 seconds so
  // that a silent storage server cannot block the start forever.
  uint32_t bound = call_timeout_ms() ? call_timeout_ms() : kStorageBoundMs;
  // Any nonzero result is a failure: a version 2 TA is refused, while an older one goes on with
  // both partition flags untouched.
  if (int r = alloc_sst_cap(&u, cfg_.rpmb_size, file_partition_, rpmb_partition_, bound)) {
    if (cfg_.version != TA_CFG_VERSION_2) return;  // a legacy TA starts without
    ZTA_LOADER_ERR("the storage server gave no partition (%d): the TA is not started\n", r);
    throw L4::Runtime_error(-L4_EIO, "no storage partition");
  }
  has_file_partition_ = true;
  has_rpmb_partition_ = cfg_.rpmb_size != 0;
}

void App_task::dump_ta_config() const {
  TEE_UUID const &u = cfg_.uuid;
  qv_pf_log_msg(ZTA_LOG_DEBUG, "uuid: %08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X\n", u.timeLow, u.timeMid,
                u.timeHiAndVersion, u.clockSeqAndNode[0], u.clockSeqAndNode[1], u.clockSeqAndNode[2],
                u.clockSeqAndNode[3], u.clockSeqAndNode[4], u.clockSeqAndNode[5], u.clockSeqAndNode[6],
                u.clockSeqAndNode[7]);
  char tag[sizeof(cfg_.log_tag) + 1] = {};
  memcpy(tag, cfg_.log_tag, sizeof(cfg_.log_tag));
  qv_pf_log_msg(ZTA_LOG_DEBUG, "log_tag: %s\n", tag);
  qv_pf_log_msg(ZTA_LOG_DEBUG, "ta_type: %u\n", cfg_.ta_type);
  qv_pf_log_msg(ZTA_LOG_DEBUG, "ta_flags: %u\n", cfg_.ta_flags);
  qv_pf_log_msg(ZTA_LOG_DEBUG, "ipc_buf_size: %u\n", cfg_.ipc_buf_size);
  qv_pf_log_msg(ZTA_LOG_DEBUG, "rpmb_size: %u\n", cfg_.rpmb_size);
}

int App_task::wait_for_exit() {
  // Up to 1000 tries with a sleep of one millisecond between them, so the wait gives up after
  // roughly a second or a little more.
  for (int i = 0; i < 1000; ++i) {
    if (sem_trywait(&exit_sem_) == 0) {
      // Later waits see the exit too.
      sem_post(&exit_sem_);
      return 0;
    }
    timespec ms{0, 1000000};
    nanosleep(&ms, nullptr);
  }
  return kExitWaitTimedOut;
}

Ta_cap_choice App_task::cap_choice() const {
  Ta_cap_choice c;
  c.version = cfg_.version;
  c.ta_type = cfg_.ta_type;
  // Other configuration versions count as having asked for no access capabilities.
  c.access_caps = cfg_.version == TA_CFG_VERSION_2 ? cfg_.access_caps : 0;
  c.has_file_partition = has_file_partition_;
  c.has_rpmb_partition = has_rpmb_partition_;
  c.static_row = static_row_;
  c.flag_block = flag_caps_;
  return c;
}

Ta_cap_sources App_task::cap_sources() const {
  // Hands out plain capability indices; the task keeps ownership, so they are of use only until
  // its objects are released.
  Ta_cap_sources s;
  s.control_gate = control_gate_;
  s.service_gate = service_gate_;
  s.file_partition = file_partition_;
  s.rpmb_partition = rpmb_partition_;
  s.ta_ns_gate = ta_ns_owner_ ? get_ta_name_space().gate_for(ta_ns_owner_) : L4_INVALID_CAP;
  s.manager_gate = ta_manager_gate(cfg_.uuid);
  return s;
}

void App_task::adopt_process(std::unique_ptr<Ta_process> p) {
  // Taken because the exit signal can reach release_locked, which uses process_, on the server
  // thread at the same time.
  std::lock_guard<std::mutex> hold(release_lock_);
  process_ = std::move(p);
}

}  // namespace ZtaLoader
