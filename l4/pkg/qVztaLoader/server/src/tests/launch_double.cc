/*
 * Starts TAs as host processes when the loader asks for a launch, and records how each one ended
 * so that a test can wait for it. Creating the one Launch_double starts the semaphore service,
 * puts its gates into this process's environment and registers the launcher. A launch then looks
 * the UUID up among the images given to add(), which must come first, and starts that program as a
 * Double_task. The task reports its end and any forced kill back to the double while holding its
 * own lock, so the double must not call into a task with its lock_ held.
 */
#include "launch_double.h"

#include "zta_instance.h"

#include <l4/host/task_process.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/factory.h>
#include <l4/sys/task.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <map>

#include "ta_manager_gate.h"
#include "zta_uuid_text.h"

namespace {

std::string text_of(TEE_UUID const &u) {
  char t[33];
  zta_uuid_text(u, t);
  return t;
}

// The gate has no thread bound to it yet. Callers get L4_INVALID_CAP when the factory refuses.
l4_cap_idx_t new_gate() {
  l4_cap_idx_t g = l4re_util_cap_alloc();
  if (l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, g, L4_INVALID_CAP, 0)) < 0)
    return L4_INVALID_CAP;
  return g;
}

// This task keeps only the right to call a gate a started task serves.
void keep_client_rights(l4_cap_idx_t g) {
  // Comes after the task's start: the gate is passed on with L4_CAP_FPAGE_RWSD, so the D right
  // must still be here until then.
  l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(g, 0, L4_CAP_FPAGE_D), L4_FP_ALL_SPACES);
}

void use_emulator() {
#ifdef ZTA_SESSION_TEST_EMULATOR
  setenv("L4RE_EXEC_WRAPPER", ZTA_SESSION_TEST_EMULATOR, 1);
#endif
}

// Tasks still running when the test ends (kept-alive TAs, the semaphore
// service) are killed then: they hold the test's output open. The loader's
// threads run on while static destruction goes on and may end a task then,
// so what they reach here lives, like the double, as long as the program.
// Each task is named by a descriptor of its process, never by its pid: a
// task that ended and was reaped before the test's end has its pid handed
// to another program, perhaps a task of a test running beside this one.
struct Live_tasks {
  std::mutex lock;
  std::map<pid_t, int> pidfds;
};
Live_tasks &live() {
  static Live_tasks *l = new Live_tasks;
  return *l;
}

void add_live(L4Re::Host::Task_process const &p) {
  // The duplicate stays open whatever the Task_process does with its own descriptor. A task
  // without one is not listed, and so is not killed at exit.
  int fd = p.pidfd() >= 0 ? fcntl(p.pidfd(), F_DUPFD_CLOEXEC, 0) : -1;
  if (fd < 0) return;
  std::lock_guard<std::mutex> hold(live().lock);
  live().pidfds[p.pid()] = fd;
}

void drop_live(pid_t pid) {
  std::lock_guard<std::mutex> hold(live().lock);
  auto at = live().pidfds.find(pid);
  if (at == live().pidfds.end()) return;
  close(at->second);
  live().pidfds.erase(at);
}

void kill_live() {
  std::lock_guard<std::mutex> hold(live().lock);
  for (auto const &t : live().pidfds) syscall(SYS_pidfd_send_signal, t.second, SIGKILL, nullptr, 0);
}

class Double_task : public ZtaMgmt::Ta_task {
 public:
  Double_task(Launch_double &d, ta_cfg const &cfg) : d_(d), cfg_(cfg), uuid_(text_of(cfg.uuid)) {}
  ~Double_task() override {
    // Ends the task first, so its entry leaves the live list and its gates are freed only after
    // the kill and the wait for its end.
    release_task_objects();
    drop_live(proc_.pid());
    for (l4_cap_idx_t c : {gate_, service_})
      if (l4_is_valid_cap(c)) l4re_util_cap_free_um(c);
  }

  bool start(char const *program, l4_cap_idx_t sem) {
    gate_ = new_gate();
    service_ = new_gate();
    use_emulator();
    proc_.report_end_to_parent(false);
    // The two gates the task serves go with the D right, those it merely calls without it. The
    // chain stops at the first failure, so nothing is started with a capability lacking.
    bool ok = proc_.add_named_cap("tee_server", gate_, L4_CAP_FPAGE_RWSD) == 0 &&
              proc_.add_named_cap("ta_service", service_, L4_CAP_FPAGE_RWSD) == 0 &&
              proc_.add_named_cap("TZ_sem", sem, L4_CAP_FPAGE_RWS) == 0 &&
              proc_.add_named_cap("ta_manager", ZtaLoader::ta_manager_gate(cfg_.uuid),
                                  L4_CAP_FPAGE_RWS) == 0 &&
              proc_.start(program, {"test_ta"}) == 0;
    if (ok) add_live(proc_);
    keep_client_rights(gate_);
    keep_client_rights(service_);
    return ok;
  }

  l4_cap_idx_t control_gate() const override { return gate_; }
  l4_cap_idx_t service_gate() const override { return service_; }
  pid_t task_id() const override { return proc_.pid(); }
  ta_cfg const &config() const override { return cfg_; }
  bool exited() const override { return ended(0); }
  bool running() const override { return !ended(0); }
  // Does not look at the process itself: the value stays 0 until some other call has noticed the
  // end.
  uint32_t exit_value() const override {
    std::lock_guard<std::mutex> hold(lock_);
    return exit_value_;
  }
  int wait_for_exit() override {
    // Each round waits up to 1 ms, so 50 checks give a task about 50 ms. With 0 checks the answer
    // is 16 even for a task that has ended.
    for (int i = 0, n = d_.exit_checks(); i < n; ++i)
      if (ended(1)) return 0;
    return 16;
  }
  void release_task_objects() override {
    std::lock_guard<std::mutex> hold(lock_);
    if (released_) return;
    released_ = true;
    // A task that ended by itself is picked up here and not counted as forced. For the others the
    // forced count goes up before the end is noted, so a test woken by wait_ends() already sees
    // it.
    if (!ended_locked(0)) {
      d_.note_forced(uuid_);
      proc_.kill(SIGKILL);
      ended_locked(60000);
    }
  }

 private:
  bool ended(int ms) const {
    std::lock_guard<std::mutex> hold(lock_);
    return ended_locked(ms);
  }
  // The caller holds lock_. The result is kept in ended_, so one task's end is noted once, however
  // many threads ask. A task without a pid counts as ended, with no end noted.
  bool ended_locked(int ms) const {
    if (ended_) return true;
    if (proc_.pid() <= 0) return ended_ = true;
    L4Re::Host::Task_process::Exit how;
    if (proc_.wait(ms, &how) != 0) return false;
    ended_ = true;
    // Exit status 3 gives 3 both here and in the noted end; a death by SIGKILL (9) gives
    // 0x80000009 here and 1009 there.
    exit_value_ = how.exited ? uint32_t(how.status) : 0x80000000u | uint32_t(how.signal);
    d_.note_end(uuid_, how.exited ? how.status : 1000 + how.signal);
    return true;
  }

  Launch_double &d_;
  ta_cfg cfg_;
  std::string uuid_;
  mutable L4Re::Host::Task_process proc_;
  mutable std::mutex lock_;
  mutable bool ended_ = false;
  mutable uint32_t exit_value_ = 0;
  bool released_ = false;
  l4_cap_idx_t gate_ = L4_INVALID_CAP, service_ = L4_INVALID_CAP;
};

L4Re::Host::Task_process &sem_task() {
  static auto *t = new L4Re::Host::Task_process;
  return *t;
}
l4_cap_idx_t sem_gate = L4_INVALID_CAP;

ZtaMgmt::Ta_task_ptr launch_through_double(ZtaLoader::Launch_lock const &, TEE_UUID const &uuid) {
  return Launch_double::get().launch(uuid);
}

}  // namespace

pid_t running_task(std::string const &uuid) {
  ZtaMgmt::Instance_ref z = ZtaMgmt::Instances::find(uuid_of(uuid));
  return z ? z->task_id() : -1;
}

// Takes 32 hex digits without dashes, most significant byte first: "5e551000..." gives timeLow
// 0x5e551000.
TEE_UUID uuid_of(std::string const &text) {
  uint8_t b[16];
  for (int i = 0; i < 16; ++i) b[i] = uint8_t(strtoul(text.substr(2 * i, 2).c_str(), nullptr, 16));
  TEE_UUID u;
  u.timeLow = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  u.timeMid = uint16_t(b[4] << 8 | b[5]);
  u.timeHiAndVersion = uint16_t(b[6] << 8 | b[7]);
  memcpy(u.clockSeqAndNode, b + 8, 8);
  return u;
}

pid_t Launch_double::sem_task_id() const { return sem_task().pid(); }

l4_cap_idx_t Launch_double::sem_gate_cap() const { return sem_gate; }

Launch_double &Launch_double::get() {
  static Launch_double *d = new Launch_double;  // tasks may end after static destruction began
  return *d;
}

Launch_double::Launch_double() {
  sem_gate = new_gate();
  use_emulator();
  sem_task().report_end_to_parent(false);
  // The loader asks the service, as on the device, whether a TA's wait is
  // file work it serves. An idle holder keeps the file lock 6 s here, so a
  // wait for it outlasts a short call bound.
  setenv("TZ_SEM_IDLE_HOLD_MS", "6000", 0);
  l4_cap_idx_t files_gate = new_gate();
  sem_started_ = sem_task().add_named_cap("TZ_sem", sem_gate, L4_CAP_FPAGE_RWSD) == 0 &&
                 sem_task().add_named_cap("TZ_sem_files", files_gate, L4_CAP_FPAGE_RWSD) == 0 &&
                 sem_task().start(ZTA_SESSION_TEST_SEM, {"tz_sem"}) == 0;
  keep_client_rights(sem_gate);
  keep_client_rights(files_gate);
  if (sem_started_) add_live(sem_task());
  atexit(kill_live);
  // The loader's own semaphore calls look TZ_sem up in its environment.
  static l4re_env_cap_entry_t table[3];
  // The table is static because the environment keeps a pointer to it. It replaces the former one,
  // so only these two names are found from here on; the entry with flags ~0UL ends it.
  table[0] = {sem_gate, 0, "TZ_sem"};
  table[1] = {files_gate, 0, "TZ_sem_files"};
  table[2] = {L4_INVALID_CAP, ~0UL, ""};
  l4re_env()->caps = table;
  ZtaMgmt::set_ta_launcher(launch_through_double);
}

void Launch_double::add(std::string const &uuid, char const *program, uint32_t ta_type,
                        uint32_t ta_flags, uint32_t driver_id) {
  Image im{program, {}};
  im.cfg.type = TA_CFG_RECORD_TYPE;
  im.cfg.size = TA_CFG_SIZE_V2;
  im.cfg.version = TA_CFG_VERSION_2;
  im.cfg.ta_type = ta_type;
  im.cfg.driver_id = driver_id;
  im.cfg.uuid = uuid_of(uuid);
  im.cfg.ta_flags = ta_flags;
  std::lock_guard<std::mutex> hold(lock_);
  // The key must be spelled as zta_uuid_text writes it, since launch() looks up that text. Adding
  // a UUID again affects later launches only; a running task has its own copy of the
  // configuration.
  images_[uuid] = im;
}

ZtaMgmt::Ta_task_ptr Launch_double::launch(TEE_UUID const &uuid) {
  std::string text = text_of(uuid);
  Image im;
  {
    std::unique_lock<std::mutex> hold(lock_);
    // Holds a launch that close_gate() named until open_gate(), or for 60 s at most, after which
    // it goes on regardless. Waiting gives up lock_, so the test can get in; clearing gated_ lets
    // later launches pass.
    if (text == gated_) {
      entered_ = true;
      changed_.notify_all();
      changed_.wait_for(hold, std::chrono::seconds(60), [&] { return gate_open_; });
      gated_.clear();
    }
    auto it = images_.find(text);
    if (it == images_.end()) return nullptr;
    im = it->second;
    // Counted before the start, so a program that fails to start counts too, while an unknown UUID
    // does not.
    ++launches_[text];
  }
  // Runs without lock_: destroying a task that failed to start may note its end, which takes that
  // lock.
  std::unique_ptr<Double_task> t(new Double_task(*this, im.cfg));
  if (!t->start(im.program, sem_gate)) return nullptr;
  return ZtaMgmt::Ta_task_ptr(t.release());
}

int Launch_double::launches(std::string const &uuid) {
  std::lock_guard<std::mutex> hold(lock_);
  return launches_[uuid];
}

std::vector<int> Launch_double::ends(std::string const &uuid) {
  std::lock_guard<std::mutex> hold(lock_);
  return ends_[uuid];
}

int Launch_double::forced(std::string const &uuid) {
  std::lock_guard<std::mutex> hold(lock_);
  return forced_[uuid];
}

bool Launch_double::wait_ends(std::string const &uuid, size_t n) {
  std::unique_lock<std::mutex> hold(lock_);
  // Counts all ends since the double was made, so a caller waiting for a new one passes the
  // earlier number plus one. False means 60 s went by.
  return changed_.wait_for(hold, std::chrono::seconds(60), [&] { return ends_[uuid].size() >= n; });
}

void Launch_double::close_gate(std::string const &uuid) {
  std::lock_guard<std::mutex> hold(lock_);
  gated_ = uuid;
  // Both marks are reset, so entered() waits for the next launch and not for one held earlier.
  // Only one UUID can be gated at a time.
  entered_ = false;
  gate_open_ = false;
}

bool Launch_double::entered() {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, std::chrono::seconds(60), [&] { return entered_; });
}

void Launch_double::open_gate() {
  std::lock_guard<std::mutex> hold(lock_);
  // The mark stays set, so a launch that arrives after this call passes without waiting.
  gate_open_ = true;
  changed_.notify_all();
}

void Launch_double::note_end(std::string const &uuid, int how) {
  std::lock_guard<std::mutex> hold(lock_);
  ends_[uuid].push_back(how);
  // Waiters for ends and for the gate share changed_, so waking just one could wake the wrong one.
  changed_.notify_all();
}

void Launch_double::note_forced(std::string const &uuid) {
  std::lock_guard<std::mutex> hold(lock_);
  ++forced_[uuid];
}
