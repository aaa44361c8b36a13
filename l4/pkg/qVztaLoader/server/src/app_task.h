// The loader's object for one TA: the TA's parent (the server object behind
// its parent capability) and the owner of every kernel object that makes up
// the TA: task, main thread, region map, log, scheduler, the two gates the
// TA serves and its two storage partitions.
#pragma once

#include <l4/cxx/ipc_server>
#include <l4/cxx/ref_ptr>
#include <l4/sys/types.h>
#include <semaphore.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "cap_push.h"
#include "cap_tables.h"
#include "ta_process.h"
#include "zta_ta_cfg.h"

namespace L4Re {
namespace Util {
class Object_registry;
}
}  // namespace L4Re

namespace ZtaLoader {

enum App_state : uint32_t {
  kTaCreated = 0,  // the launch is building it
  kTaRunning = 1,  // its main thread was started
  kTaExited = 2,   // it sent its exit signal (or its end was reported)
};

enum : int { kExitWaitTimedOut = 16 };

// Counted: the launch holds one reference while it works and hands one to
// its caller; the object is deleted with its last reference
// (cxx::Ref_ptr<App_task>).
class App_task : public L4::Server_object, public cxx::Ref_obj {
 public:
  // Takes the nine capability slots and registers the object with the
  // registry of the parent-gate thread. Throws L4::Out_of_memory (-12,
  // "allocating ... cap") when a slot is missing; a failed registration is
  // logged and leaves the parent gate invalid.
  explicit App_task(L4Re::Util::Object_registry *registry);
  ~App_task() override;

  // The parent protocol (0x4002): signal 0 is the TA's exit.
  int dispatch(l4_umword_t label, L4::Ipc::Iostream &ios) override;

  // Deletes every kernel object of the TA and tells the memory allocator
  // (0x4006). Runs once per task; later calls do nothing.
  // Called on the exit signal and by the stop sequence when the TA does not
  // end in time.
  virtual void release_task_objects();

  // Region map, gates, log, scheduler and capability rows, from the
  // configuration copy. Throws L4::Runtime_error.
  void create_task_objects();
  // The storage partitions, after create_task_objects: from the static
  // table, or asked of the storage server within the call bound. A TA
  // whose capabilities name no partition is not given one and never waits
  // on the server; one that names a partition is not started without it
  // (throws L4::Runtime_error). A legacy TA gets them when the server
  // gives them.
  void storage_partitions();
  // The configuration at level 2.
  void dump_ta_config() const;
  // 0 when the exit signal came within about 1000 ms, else kExitWaitTimedOut.
  int wait_for_exit();

  // The 76-byte copy of the TA's configuration record (a 72-byte record
  // zero-padded); the launch fills it before create_task_objects.
  ta_cfg &cfg() { return cfg_; }
  ta_cfg const &cfg() const { return cfg_; }

  uint32_t state() const { return state_.load(std::memory_order_acquire); }
  void set_running() { state_.store(kTaRunning, std::memory_order_release); }
  // Valid once state() is kTaExited.
  uint32_t exit_value() const { return exit_value_; }

  l4_cap_idx_t parent_gate() const { return parent_gate_; }
  l4_cap_idx_t task_cap() const { return task_; }
  l4_cap_idx_t thread_cap() const { return thread_; }
  // The gate the TA serves as "tee_server" (the sessions' control gate).
  l4_cap_idx_t control_gate() const { return control_gate_; }
  // The gate the TA serves as "ta_service".
  l4_cap_idx_t service_gate() const { return service_gate_; }
  l4_cap_idx_t region_map() const { return region_map_; }
  l4_cap_idx_t log_cap() const { return log_; }
  l4_cap_idx_t scheduler_cap() const { return scheduler_; }
  l4_cap_idx_t file_partition() const { return file_partition_; }
  l4_cap_idx_t rpmb_partition() const { return rpmb_partition_; }
  l4_cap_idx_t mem_factory() const { return mem_factory_; }
  l4_cap_idx_t factory() const { return factory_; }
  bool has_file_partition() const { return has_file_partition_; }
  bool has_rpmb_partition() const { return has_rpmb_partition_; }

  // What push_caps and map_caps need of this TA.
  Ta_cap_choice cap_choice() const;
  Ta_cap_sources cap_sources() const;

  // The process that runs the TA, handed over by the ELF loader's start.
  void adopt_process(std::unique_ptr<Ta_process> p);
  // Its task as the platform names callers; -1 without one.
  pid_t task_id() const { return process_ ? process_->task_id() : -1; }
  // Whether the task still runs, as the host shows it at this moment.
  bool running() const { return process_ && process_->running(); }

  // The launch's owner in "ta_ns" (0: none); its entries and gate are
  // dropped when the object goes.
  void set_ta_ns_owner(uint32_t owner) { ta_ns_owner_ = owner; }
  uint32_t ta_ns_owner() const { return ta_ns_owner_; }

 private:
  void release_locked();

  l4_cap_idx_t parent_gate_ = L4_INVALID_CAP;
  L4Re::Util::Object_registry *registry_;
  l4_cap_idx_t task_ = L4_INVALID_CAP;
  l4_cap_idx_t thread_ = L4_INVALID_CAP;
  l4_cap_idx_t control_gate_ = L4_INVALID_CAP;
  l4_cap_idx_t service_gate_ = L4_INVALID_CAP;
  l4_cap_idx_t region_map_ = L4_INVALID_CAP;
  l4_cap_idx_t log_ = L4_INVALID_CAP;
  l4_cap_idx_t scheduler_ = L4_INVALID_CAP;
  l4_cap_idx_t file_partition_ = L4_INVALID_CAP;
  l4_cap_idx_t rpmb_partition_ = L4_INVALID_CAP;
  cap_list_entry const *static_row_ = nullptr;
  cap_list_entry *flag_caps_ = nullptr;  // kFlagCapsBlock entries
  l4_cap_idx_t mem_factory_ = L4_INVALID_CAP;
  l4_cap_idx_t factory_ = L4_INVALID_CAP;
  bool has_file_partition_ = false;
  bool has_rpmb_partition_ = false;
  bool static_storage_ = false;  // the loader's own partitions, borrowed
  std::atomic<uint32_t> state_{kTaCreated};
  uint32_t exit_value_ = 0;
  bool exit_seen_ = false;  // only the parent gate's thread touches it
  sem_t exit_sem_;
  ta_cfg cfg_{};
  uint32_t ta_ns_owner_ = 0;
  std::mutex release_lock_;  // one release at a time
  bool released_ = false;
  std::unique_ptr<Ta_process> process_;
};

using App_task_ref = cxx::Ref_ptr<App_task>;

// The registry of the loader thread that serves every TA's parent gate,
// started on first use; throws L4::Runtime_error when it cannot start.
L4Re::Util::Object_registry *task_parent_registry();

}  // namespace ZtaLoader
