#include "zta_instance.h"

#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/ipc.h>
#include <l4/sys/task.h>
#include <stdio.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "loader_log.h"
#include "loader_settings.h"
#include "request_watch.h"
#include "ta_bridges.h"
#include "zta_ctrl_ops.h"
#include "zta_uuid_text.h"

namespace ZtaMgmt {
namespace {

// In the order the instances were made.
using Dictionary = ToolBox::Dict<qVzta, TEE_UUID>;

// Lives as long as the program: kept-alive instances stay in it to the end.
Dictionary &dict() {
  static Dictionary *d = new Dictionary;
  return *d;
}

// About a second for each half of the release call and the quit: a TA that
// hangs in an entry point must not hold the releasing thread for ever.
l4_timeout_t release_timeout() {
  return l4_timeout(l4_timeout_rel(976, 10), l4_timeout_rel(976, 10));
}

// The UUIDs being started, each with the clients of the opens that wait
// for its start (the starter's among them). A start waits for the TA's
// buffer up to the start bound (of the TA's own time) outside the launch
// lock, so a TA whose create entry point never returns holds up only the
// starts of its own UUID, which wait here and then find its instance, or
// start afresh if it came to nothing; once every open waiting for it has
// lost its client, its watch ends it.
class Start_claim {
 public:
  Start_claim(TEE_UUID const &uuid, Client_presence const *client) : uuid_(uuid), client_(client) {
    std::unique_lock<std::mutex> hold(lock());
    waiting().push_back(this);
    cv().wait(hold, [&] { return !claimed(uuid_); });
    claimed_ = true;
  }
  ~Start_claim() {
    {
      std::lock_guard<std::mutex> hold(lock());
      auto &w = waiting();
      for (auto i = w.begin(); i != w.end(); ++i) {
        if (*i != this) continue;
        w.erase(i);
        break;
      }
    }
    cv().notify_all();
  }
  Start_claim(Start_claim const &) = delete;
  Start_claim &operator=(Start_claim const &) = delete;

  // Whether every open waiting for this UUID's start (this one included)
  // has lost its client; a TA's open never does.
  bool nobody_waits() const {
    std::lock_guard<std::mutex> hold(lock());
    for (Start_claim const *c : waiting())
      if (same(c->uuid_, uuid_) && (!c->client_ || !c->client_->gone())) return false;
    return true;
  }
  // The opens waiting for uuid's start, the starter's included.
  static size_t waiting_for(TEE_UUID const &uuid) {
    std::lock_guard<std::mutex> hold(lock());
    size_t n = 0;
    for (Start_claim const *c : waiting()) n += same(c->uuid_, uuid) ? 1 : 0;
    return n;
  }

 private:
  static std::mutex &lock() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable &cv() {
    static std::condition_variable c;
    return c;
  }
  static std::vector<Start_claim *> &waiting() {
    static std::vector<Start_claim *> *w = new std::vector<Start_claim *>;
    return *w;
  }
  static bool same(TEE_UUID const &a, TEE_UUID const &b) { return memcmp(&a, &b, sizeof a) == 0; }
  static bool claimed(TEE_UUID const &uuid) {
    for (Start_claim const *c : waiting())
      if (c->claimed_ && same(c->uuid_, uuid)) return true;
    return false;
  }
  TEE_UUID uuid_;
  Client_presence const *client_;
  bool claimed_ = false;  // under lock()
};

void stop_task(Ta_task &task, TEE_UUID const &uuid) {
  l4_utcb_t *u = l4_utcb();
  l4_utcb_mr_u(u)->mr[0] = ZTA_CTRL_OP_RELEASE_SHM;
  l4_ipc_call(task.control_gate(), u, l4_msgtag(0, 1, 0, 0), release_timeout());
  l4_utcb_mr_u(u)->mr[0] = ZTA_CTRL_OP_QUIT;
  l4_ipc_send(task.control_gate(), u, l4_msgtag(0, 1, 0, 0), release_timeout());
  char text[ZTA_UUID_TEXT_LEN + 1];
  zta_uuid_text(uuid, text);
  if (task.wait_for_exit() == 0) {
    qv_pf_log_msg(ZTA_LOG_INFO, "ZTA[%s] quit, exit value 0x%x\n", text, task.exit_value());
    return;
  }
  qv_pf_log_msg(ZTA_LOG_WARN, "ZTA[%s] not responses to QUIT cmd, kill it...\n", text);
  task.release_task_objects();
}

}  // namespace

qVzta::qVzta(Ta_task_ptr task, Shared_mem::Ref shm, L4::Cap<Zta_control> client_gate)
    : DictItem(task->config().uuid), task_(std::move(task)), shm_(std::move(shm)), client_gate_(client_gate) {}

void qVzta::end() { end_with("does not answer, end it..."); }

void qVzta::end_with(char const *why) {
  if (ended_.exchange(true)) return;
  char text[ZTA_UUID_TEXT_LEN + 1];
  zta_uuid_text(uuid(), text);
  qv_pf_log_msg(ZTA_LOG_WARN, "ZTA[%s] %s\n", text, why);
  task_->release_task_objects();
}

// Told in the log as what it is, not as a TA that does not answer: nobody
// waits for what it works on. Its sessions to other TAs are of no use any
// more either.
void qVzta::stop_for_nobody() {
  end_with("works for no client any more, stop it...");
  drop_bridges_from(this);
}

void qVzta::open_done(Client_presence const *client, bool session) {
  if (holds_.open_done(client, session, [this] { return bridged(nullptr, this); })) stop_for_nobody();
}


bool qVzta::session_gone() {
  if (!holds_.session_gone([this] { return bridged(nullptr, this); })) return false;
  stop_for_nobody();
  return true;
}

void qVzta::decide_again() {
  if (holds_.decide_again([this] { return bridged(nullptr, this); })) stop_for_nobody();
}

qVzta::~qVzta() {
  if (client_gate_.is_valid()) l4re_util_cap_free_um(client_gate_.cap());
}

Instance_ref::Instance_ref(Instance_ref const &o) : p_(o.p_) {
  if (!p_) return;
  std::lock_guard<std::mutex> hold(p_->count_lock_);
  ++p_->count_;
}

bool Instance_ref::sole() const {
  if (!p_) return false;
  std::lock_guard<std::mutex> hold(p_->count_lock_);
  return p_->count_ - (p_->kept_ ? 1u : 0u) == 1;
}

void Instance_ref::reset() {
  qVzta *p = p_;
  p_ = nullptr;
  if (!p) return;
  bool last;
  {
    std::lock_guard<std::mutex> hold(p->count_lock_);
    last = --p->count_ == 0;
  }
  if (last) Instances::destroy(p);
}

Instance_ref Instances::find(TEE_UUID const &uuid) {
  // Dropped after the dictionary's lock: the last one destroys its
  // instance, which takes that lock.
  std::vector<Instance_ref> given_back;
  Instance_ref found;
  Dictionary &d = dict();
  Dictionary::Lock l(d);
  // An instance on its way out, or no longer serving, is no longer found:
  // the sessions still holding a dead one fail and release it as they
  // close, while the next open starts a fresh instance.
  d.find_if(l, uuid, [&](qVzta *c) {
    std::lock_guard<std::mutex> count(c->count_lock_);
    if (c->count_ == 0) return false;
    if (!c->serving()) {
      if (c->kept_) given_back.push_back(Instance_ref(c));  // adopts the kept reference
      c->kept_ = false;
      return false;
    }
    if (!found) {
      ++c->count_;
      found = Instance_ref(c);
    }
    return false;  // every instance of the UUID is looked at
  });
  return found;
}

Instance_ref Instances::find_or_start_for_open(TEE_UUID const &uuid, Client_presence const *client) {
  // Each instance passed over no longer serves, so it is not found again;
  // a fresh one runs nothing for anybody and is never stopping.
  for (;;) {
    Instance_ref z = find_or_start(uuid, client);
    if (!z || z->holds_.open_begun(client)) return z;
  }
}

Instance_ref Instances::find_or_start(TEE_UUID const &uuid, Client_presence const *client) {
  if (Instance_ref r = find(uuid)) return r;
  Start_claim claim(uuid, client);
  // Another thread may have started it while this one waited for the
  // claim; the new instance is entered before the claim goes.
  if (Instance_ref r = find(uuid)) return r;
  // Nobody to start it for (a start ended for nobody leaves the opens
  // that waited for it here).
  if (client && client->gone()) return Instance_ref();
  Ta_task_ptr task;
  {
    ZtaLoader::Launch_lock held;
    task = launch_ta(held, uuid);
  }
  if (!task) return Instance_ref();
  return create(std::move(task), [&claim] { return claim.nobody_waits(); });
}

Instance_ref Instances::create(Ta_task_ptr task, std::function<bool()> nobody_waits) {
  Shared_mem::Ref shm;
  L4::Cap<Zta_control> client(l4re_util_cap_alloc());
  int r = -L4_ENOMEM;
  if (l4_is_valid_cap(client.cap())) {
    // A TA that spends the start bound of its own time without handing
    // over its buffer (a create entry point that never returns) is ended,
    // which ends the ask; one that only waits for a processor is waited
    // for.
    ZtaLoader::Start_watch watch(*task, ZtaLoader::start_timeout_ms(), std::move(nobody_waits));
    r = Shared_mem::request(L4::Cap<Zta_control>(task->control_gate()), shm, client, L4_IPC_NEVER);
    if (watch.end()) {
      char text[ZTA_UUID_TEXT_LEN + 1];
      zta_uuid_text(task->config().uuid, text);
      if (watch.for_nobody())
        qv_pf_log_msg(ZTA_LOG_WARN, "ZTA[%s] works for no client any more, stop it...\n", text);
      else
        qv_pf_log_msg(ZTA_LOG_WARN, "ZTA[%s] did not start within its bound, end it...\n", text);
      // An answer that came as the task was ended serves nobody.
      if (r == 0) r = -L4_EIO;
    }
  }
  // A TA that sent no client gate can still serve the normal world.
  if (client.is_valid() && l4_msgtag_label(l4_task_cap_valid(L4RE_THIS_TASK_CAP, client.cap())) != 1) {
    l4re_util_cap_free(client.cap());
    client = L4::Cap<Zta_control>();
  }
  if (r != 0) {
    if (client.is_valid()) l4re_util_cap_free_um(client.cap());
    ZTA_LOADER_STEP_ERR("L4 Runtime error:\n");
    fprintf(stderr, "create: getting the TA's shared buffer failed (%d)\n", r);
    // Dropping the task ends it: nobody else holds it.
    return Instance_ref();
  }
  bool keep = (task->config().ta_flags & TA_FLAG_KEEP_ALIVE) != 0;
  auto *z = new qVzta(std::move(task), std::move(shm), client);
  z->count_ = keep ? 2 : 1;  // the caller's, and the kept one while it serves
  z->kept_ = keep;
  Dictionary &d = dict();
  Dictionary::Lock l(d);
  d.add(l, z);
  return Instance_ref(z);
}

void Instances::destroy(qVzta *z) {
  {
    Dictionary &d = dict();
    Dictionary::Lock l(d);
    d.remove(l, z);
  }
  drop_bridges_from(z);
  if (!z->task_->exited()) stop_task(*z->task_, z->uuid());
  z->task_.reset();
  z->shm_ = nullptr;
  delete z;
}

bool Instances::find_driver(uint32_t driver_id, TEE_UUID *uuid) {
  Dictionary &d = dict();
  Dictionary::Lock l(d);
  qVzta *z = d.first_where(l, [driver_id](qVzta *c) {
    return c->serving() && c->config().ta_type == TA_TYPE_DRIVER && c->config().driver_id == driver_id;
  });
  if (z) *uuid = z->uuid();
  return z != nullptr;
}

Instance_ref Instances::find_task(pid_t task) {
  if (task < 0) return Instance_ref();
  Dictionary &d = dict();
  Dictionary::Lock l(d);
  qVzta *z = d.first_where(l, [task](qVzta *c) {
    std::lock_guard<std::mutex> count(c->count_lock_);
    if (c->count_ == 0 || !c->serving() || c->task_id() != task) return false;
    ++c->count_;
    return true;
  });
  return Instance_ref(z);
}

Instance_ref Instances::hold(qVzta const *z) {
  Dictionary &d = dict();
  Dictionary::Lock l(d);
  qVzta *found = d.first_where(l, [z](qVzta *c) {
    if (c != z) return false;
    std::lock_guard<std::mutex> count(c->count_lock_);
    if (c->count_ == 0) return false;
    ++c->count_;
    return true;
  });
  return Instance_ref(found);
}

size_t Instances::opens_waiting_for_start(TEE_UUID const &uuid) { return Start_claim::waiting_for(uuid); }

size_t Instances::count() {
  Dictionary &d = dict();
  Dictionary::Lock l(d);
  return d.count(l);
}

}  // namespace ZtaMgmt
