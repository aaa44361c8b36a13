// Sessions from this TA to other TAs: one handle per target TA, carrying the
// loader's bridge, the target's control gate and its shared buffer, counted
// by the sessions and calls that use it; one record per open session.
#pragma once

#include <l4/re/util/cap_alloc>
#include <pthread.h>
#include <stdint.h>

#include "toolbox_dict.h"
#include "zta_shared_mem.h"

namespace ZtaMgmt {

// What every handle to a TA holds: its gate, its buffer and the count.
class Zta_agent {
 public:
  virtual ~Zta_agent();
  Zta_agent(Zta_agent const &) = delete;
  Zta_agent &operator=(Zta_agent const &) = delete;

  L4::Cap<Zta_control> gate() const { return gate_; }
  Shared_mem const &shm() const { return *shm_; }

 protected:
  Zta_agent(L4::Cap<Zta_control> gate, Shared_mem::Ref shm);

  L4::Cap<Zta_control> gate_;
  Shared_mem::Ref shm_;
  uint32_t count_ = 0;
  pthread_mutex_t count_lock_;
};

}  // namespace ZtaMgmt

// The handle to one target TA, in the handle dictionary under its UUID.
class Zta_agent : public ZtaMgmt::Zta_agent, public ToolBox::DictItem<TEE_UUID> {
 public:
  using Dict = ToolBox::Dict<Zta_agent, TEE_UUID>;
  static Dict &dict();

  // Opens a bridge to target and obtains its buffer. The new handle is in
  // the dictionary with one reference, the caller's; null with *error set
  // when it cannot be made.
  static Zta_agent *create(TEE_UUID const &target, TEE_Result *error);

  // A reference on a handle of the dictionary (lock held), or null when
  // it has none for the UUID.
  static Zta_agent *find_and_take(Dict::Lock const &l, TEE_UUID const &target);
  void take();
  // Whether the loader saw the target's task end (asked after a call on
  // its gate failed in transport; the loader waits about a second for it).
  bool target_ended() const;

  // Drops one reference; the last one takes the handle out of the
  // dictionary before anything else and destroys it, closing its bridge.
  void release();

  ~Zta_agent() override;

 private:
  Zta_agent(TEE_UUID const &target, L4::Cap<ZtaMgmt::Zta_control> gate, ZtaMgmt::Shared_mem::Ref shm,
            uint32_t bridge);

  uint32_t bridge_;
  L4Re::Util::Smart_count_cap<ZtaMgmt::Zta_control, L4_FP_ALL_SPACES> gate_slot_;
};

namespace ZtaMgmt {

// One open session; its key is its own address, the handle the TA sees.
class Session : public ToolBox::DictItem<uintptr_t> {
 public:
  using Dict = ToolBox::Dict<Session, uintptr_t>;
  static Dict &dict();

  Session(::Zta_agent *agent, uint32_t context);
  ~Session();
  Session(Session const &) = delete;
  Session &operator=(Session const &) = delete;

  ::Zta_agent *agent() const { return agent_; }
  uint32_t context() const { return context_; }

 private:
  ::Zta_agent *agent_;  // counted: the session holds one reference
  uint32_t context_;
};

}  // namespace ZtaMgmt
