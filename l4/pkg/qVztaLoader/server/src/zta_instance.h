// The loader's instance of one running TA: its control gate, the loader's
// attachment of its shared buffer and the task behind it, counted by
// whoever uses it. The holder that drops the last reference stops the TA.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "client_holds.h"
#include "own_clock.h"
#include "ta_task_handle.h"
#include "toolbox_dict.h"
#include "tee_ta_api.h"
#include "zta_shared_mem.h"

namespace ZtaMgmt {

class qVzta : public ToolBox::DictItem<TEE_UUID> {
 public:
  TEE_UUID const &uuid() const { return key(); }
  // The loader's gate: every control operation.
  L4::Cap<Zta_control> control_gate() const { return L4::Cap<Zta_control>(task_->control_gate()); }
  // The TA's client gate, handed to the TAs bridged to it: only their own
  // sessions, and the identity the loader vouches for (invalid when the TA
  // gave none).
  L4::Cap<Zta_control> client_gate() const { return client_gate_; }
  // The TA's task as the platform names callers.
  pid_t task_id() const { return task_->task_id(); }
  l4_cap_idx_t service_gate() const { return task_->service_gate(); }
  Shared_mem const &shm() const { return *shm_; }
  ta_cfg const &config() const { return task_->config(); }
  // Whether the TA's task has ended (waiting about a second for an end
  // that a failed call announced).
  bool ended() const { return task_->exited() || task_->wait_for_exit() == 0; }
  // Ends a TA that does not answer: its task is ended by force and the
  // instance is found no more, so the next open starts a fresh one. Its
  // sessions' later calls fail as a killed TA's do. Once only, whether it
  // is ended so or stopped for working for nobody.
  void end();
  // Whether end() ran.
  bool was_ended() const { return ended_.load(); }
  // Whether the instance may take new sessions: neither ended by the
  // loader nor its task gone, however it went (killed, crashed, quit), as
  // the platform shows it at this moment.
  bool serving() const { return !ended_.load() && !holds_.stopping() && task_->running(); }
  // The loader's record of the TA's own time (own_time.h).
  Own_clock &own_clock() const { return own_clock_; }
  // Who holds the TA through the session layer, and the invokes it runs
  // for them (client_holds.h).
  Client_holds &holds() { return holds_; }
  // An open's end (client_holds.h), for client as the open was handed out
  // for: session, its session holds the TA from now on (for a TA's open,
  // the bridge it made does, or nothing). A TA left working for nobody is
  // stopped here.
  void open_done(Client_presence const *client, bool session);
  // A session of the TA taken out of the table; true when the TA works
  // for nobody and was stopped here (nothing more is to be sent to it).
  bool session_gone();
  // A TA's bridge to it went, or a watch looks at a call the TA runs (an
  // open's client may have gone meanwhile): a TA found working for nobody
  // is stopped here.
  void decide_again();

  qVzta(qVzta const &) = delete;
  qVzta &operator=(qVzta const &) = delete;

 private:
  friend class Instance_ref;
  friend class Instances;
  qVzta(Ta_task_ptr task, Shared_mem::Ref shm, L4::Cap<Zta_control> client_gate);
  ~qVzta();
  // Ends the task by force once, telling why in the log.
  void end_with(char const *why);
  void stop_for_nobody();

  Ta_task_ptr task_;
  Shared_mem::Ref shm_;
  L4::Cap<Zta_control> client_gate_;
  std::atomic<bool> ended_{false};
  Client_holds holds_;
  mutable Own_clock own_clock_;
  std::mutex count_lock_;
  uint32_t count_ = 0;
  // A kept-alive instance holds a reference on itself while it serves;
  // it is given back once the instance no longer serves (under
  // count_lock_).
  bool kept_ = false;
};

// One counted reference on an instance; empty when it names none.
class Instance_ref {
 public:
  Instance_ref() = default;
  Instance_ref(Instance_ref const &o);
  Instance_ref(Instance_ref &&o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Instance_ref &operator=(Instance_ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Instance_ref() { reset(); }

  // Drops the reference; the last one destroys the instance on this thread.
  void reset();
  // Whether no one else holds the instance (a kept-alive instance's hold
  // on itself aside): dropping this reference is then its stop.
  bool sole() const;
  qVzta *get() const { return p_; }
  qVzta *operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  friend class Instances;
  explicit Instance_ref(qVzta *p) : p_(p) {}  // adopts a reference already counted
  qVzta *p_ = nullptr;
};

// The instance dictionary.
class Instances {
 public:
  // The running instance of a UUID with a reference, or empty. A
  // kept-alive instance of the UUID that no longer serves (its TA died or
  // was ended) gives back the reference it held on itself here, on this
  // thread, so the last of its users releases it: a dead one is never
  // found again, and each death would otherwise keep its task for good.
  static Instance_ref find(TEE_UUID const &uuid);
  // The running instance, or a new one for a freshly started TA. Starts of
  // one UUID go one at a time and look again first, so two callers that
  // race for one TA make one instance; only the image's launch runs under
  // the launch lock, not the wait for the TA's buffer, so a TA whose create
  // entry point hangs holds up no other TA's start. Empty when the TA cannot be started
  // or its shared buffer cannot be obtained ("failed (%x) to create ZTA"
  // is for the caller to log). For an open: the instance is handed out
  // with the open's hold taken (Client_holds), which the caller ends with
  // open_done; one found stopping meanwhile is passed over for a fresh one.
  // client (null for a TA's open) is who the open is for: a start whose
  // every waiting open's client went is ended ("works for no client any
  // more"), and an open whose client went starts nothing.
  static Instance_ref find_or_start_for_open(TEE_UUID const &uuid, Client_presence const *client);
  // The UUID of the first running driver TA (ta_type 1) with driver_id, in
  // the order the instances were made; false when there is none.
  static bool find_driver(uint32_t driver_id, TEE_UUID *uuid);
  // The running instance whose task the platform names task, with a
  // reference; empty when there is none. A TA whose task has ended never
  // matches, even while its instance is still held: its number may have
  // gone to another task.
  static Instance_ref find_task(pid_t task);
  // The instance at z while it is still in the dictionary and held, with a
  // reference; empty otherwise (z may name one that went meanwhile).
  static Instance_ref hold(qVzta const *z);
  // Number of instances (tests).
  static size_t count();
  // Opens waiting for a start of uuid, the starter's included (tests).
  static size_t opens_waiting_for_start(TEE_UUID const &uuid);

 private:
  friend class Instance_ref;
  static Instance_ref find_or_start(TEE_UUID const &uuid, Client_presence const *client);
  // nobody_waits() tells, at each look of the start's watch, that every
  // open waiting for the start has lost its client.
  static Instance_ref create(Ta_task_ptr task, std::function<bool()> nobody_waits);
  static void destroy(qVzta *z);
};

}  // namespace ZtaMgmt
