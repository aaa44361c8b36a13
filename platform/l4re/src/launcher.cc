/*
 * Starts a set of tasks from a text configuration, gives them their gates and follows them until
 * they end. load() creates the gates and records the tasks, start() starts those outside a phase,
 * and wait_all() then polls for process ends and messages. A goon message received there starts
 * the next task of the current phase or, once its list is used up, sends the end marker; phase 1
 * comes before phase 0. start() and wait_all() must run on one thread: goon and parent gates are
 * bound to their creator, and wait_all() reads the current thread's queue.
 */
#include <l4/host/launcher.h>
#include <l4/host/secure_monitor_link.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/factory.h>
#include <l4/sys/task.h>
#include <poll.h>
#include <pthread-l4.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "thread_ctx.h"

namespace L4Re {
namespace Host {

namespace {

constexpr long kParentProto = 0x4002;
// Label of "ned_goon_signal"; parent gates are labelled (task number) << 2.
constexpr l4_umword_t kGoonLabel = l4_umword_t(1) << 24;
constexpr l4_uint32_t kCoreServicesDone = 0xAA55;
constexpr l4_uint32_t kCoreTeeDone = 0x55AA;

// Splits at white space, so no name, argument or setting value in the configuration can contain a
// blank.
std::vector<std::string> words_of(std::string const &line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  std::string s;
  while (in >> s) w.push_back(s);
  return w;
}

bool valid_cap_name(std::string const &n) {
  return !n.empty() && n.size() <= L4RE_ENV_CAP_NAME_LEN && n.find_first_of(":;") == std::string::npos;
}

// Monotonic, so that setting the wall clock does not move a phase deadline.
long long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// A relative time-out of at least ms milliseconds.
l4_timeout_s timeout_ms(long ms) {
  // The time-out is a mantissa of at most 10 bits times a power of two, in microseconds, so the
  // smallest fitting exponent is taken and the mantissa rounded up. 5000 ms is 5000000 us:
  // exponent 13 leaves 610 whole units, rounded up to 611, which is 5005312 us.
  unsigned long long us = (unsigned long long)(ms < 1 ? 1 : ms) * 1000;
  unsigned exp = 0;
  while ((us >> exp) > 1023) ++exp;
  return l4_timeout_rel(unsigned((us + (1ULL << exp) - 1) >> exp), exp);
}

std::string hex(unsigned v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%x", v);
  return b;
}

}  // namespace

// One configured task: load() fills in the description, start_task() the parent gate and the
// process, wait_all() the result. Each is held by a unique_ptr, so the plain pointers in
// phase_list_ and awaited_ stay valid while tasks_ grows.
struct Launcher::Task {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  struct Cap {
    std::string name, gate;
    bool server;
  };
  std::vector<Cap> caps;
  std::vector<std::pair<std::string, std::string>> settings;
  bool goon = false;  // gets "ned_goon_signal"
  int phase = -1;     // started at a goon of this phase; -1 at start()
  Task_process proc;
  l4_cap_idx_t parent = L4_INVALID_CAP;
  bool started = false;
  bool ended = false;
  Result result;
};

Launcher::Launcher() = default;

Launcher::~Launcher() {
  for (auto &kv : gates_) l4re_util_cap_free_um(kv.second);
  for (auto &t : tasks_)
    if (l4_is_valid_cap(t->parent)) l4re_util_cap_free_um(t->parent);
  if (l4_is_valid_cap(goon_)) l4re_util_cap_free_um(goon_);
}

// Reads one statement per line. Gates and tasks must be defined above the lines that name them,
// because each name is looked up at once. On an error, what the earlier lines defined stays in
// place.
bool Launcher::load(std::string const &text, std::string *error) {
  std::istringstream in(text);
  std::string line;
  int lineno = 0;
  auto fail = [&](std::string const &msg) {
    if (error) *error = "line " + std::to_string(lineno) + ": " + msg;
    return false;
  };
  auto find_task = [&](std::string const &n) -> Task * {
    for (auto &t : tasks_)
      if (t->name == n) return t.get();
    return nullptr;
  };
  while (std::getline(in, line)) {
    ++lineno;
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    auto w = words_of(line);
    if (w.empty()) continue;
    if (w[0] == "gate") {
      if (w.size() != 2) return fail("gate takes one name");
      if (gates_.count(w[1])) return fail("gate " + w[1] + " defined twice");
      l4_cap_idx_t c = l4re_util_cap_alloc();
      if (l4_is_invalid_cap(c)) return fail("no capability slot left");
      if (l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, c, L4_INVALID_CAP, 0)) < 0) {
        l4re_util_cap_free(c);
        return fail("cannot create gate " + w[1]);
      }
      gates_[w[1]] = c;
    } else if (w[0] == "task") {
      if (w.size() < 3) return fail("task takes a name and a program");
      if (find_task(w[1])) return fail("task " + w[1] + " defined twice");
      auto t = std::make_unique<Task>();
      t->name = w[1];
      t->result.task = w[1];
      t->program = w[2];
      // The program name is kept as the first argument: "task a prog -v" gives the arguments prog
      // and -v.
      t->args.assign(w.begin() + 2, w.end());
      tasks_.push_back(std::move(t));
    } else if (w[0] == "cap") {
      if (w.size() != 4 && !(w.size() == 5 && w[4] == "server"))
        return fail("cap takes a task, a name, a gate and optionally \"server\"");
      Task *t = find_task(w[1]);
      if (!t) return fail("unknown task " + w[1]);
      if (!valid_cap_name(w[2])) return fail("capability name " + w[2] + " is not 1-16 characters");
      if (!gates_.count(w[3])) return fail("unknown gate " + w[3]);
      t->caps.push_back(Task::Cap{w[2], w[3], w.size() == 5});
    } else if (w[0] == "set") {
      if (w.size() != 3 || w[2].find('=') == std::string::npos || w[2][0] == '=')
        return fail("set takes a task and KEY=VALUE");
      Task *t = find_task(w[1]);
      if (!t) return fail("unknown task " + w[1]);
      // Only the first '=' separates, so A=B=C sets A to B=C.
      size_t eq = w[2].find('=');
      t->settings.emplace_back(w[2].substr(0, eq), w[2].substr(eq + 1));
    } else if (w[0] == "goon") {
      if (w.size() != 2) return fail("goon takes a task");
      Task *t = find_task(w[1]);
      if (!t) return fail("unknown task " + w[1]);
      t->goon = true;
    } else if (w[0] == "phase") {
      if (w.size() != 3 || (w[1] != "0" && w[1] != "1")) return fail("phase takes 1 or 0 and a task");
      Task *t = find_task(w[2]);
      if (!t) return fail("unknown task " + w[2]);
      if (t->phase >= 0) return fail("task " + w[2] + " is in a phase already");
      t->phase = w[1] == "1" ? 1 : 0;
      // The order of the phase lines is the order in which goon() starts the tasks.
      phase_list_[t->phase].push_back(t);
    } else if (w[0] == "markers") {
      if (w.size() != 2) return fail("markers takes a gate");
      if (!gates_.count(w[1])) return fail("unknown gate " + w[1]);
      marker_gate_ = w[1];
    } else if (w[0] == "monitor") {
      if (w.size() != 2) return fail("monitor takes a gate");
      if (!gates_.count(w[1])) return fail("unknown gate " + w[1]);
      monitor_gate_ = w[1];
    } else if (w[0] == "phase-timeout") {
      char *end = nullptr;
      long ms = w.size() == 2 ? std::strtol(w[1].c_str(), &end, 10) : 0;
      // The word count has to be tested first, as end is null unless strtol() ran. "5000" passes;
      // "5s" fails because end stops at the s.
      if (w.size() != 2 || *end != '\0' || ms < 1 || ms > 3600000)
        return fail("phase-timeout takes milliseconds (1-3600000)");
      phase_timeout_ms_ = ms;
    } else {
      return fail("unknown statement " + w[0]);
    }
  }
  bool phases = !phase_list_[0].empty() || !phase_list_[1].empty();
  if (phases && marker_gate_.empty()) return fail("phases need a markers gate");
  return true;
}

// Used by start() for tasks outside a phase and by goon() for the others. The capabilities and
// settings are handed to t.proc before it starts the program. After a failure the parent slot
// stays in t.parent until the destructor frees it.
bool Launcher::start_task(size_t index, std::string *error) {
  Task &t = *tasks_[index];
  auto fail = [&](std::string const &msg) {
    if (error) *error = "task " + t.name + ": " + msg;
    return false;
  };
  l4_cap_idx_t self = pthread_getl4cap(pthread_self());
  // The task's parent capability: a gate served here, labelled with the
  // task's number (shifted past the rights bits).
  t.parent = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(t.parent)) return fail("no capability slot left");
  // Task 0 gets label 4 and task 2 gets label 12. Counting from 1 keeps label 0 from naming a
  // task; wait_all() reverses the shift.
  if (l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, t.parent, self, (index + 1) << 2)) < 0)
    return fail("cannot create the parent gate");
  if (t.proc.map_cap(t.parent, l4_cap_slot(L4RE_PARENT_CAP), L4_CAP_FPAGE_RWS) < 0)
    return fail("cannot give the parent capability");
  if (t.goon && t.proc.add_named_cap("ned_goon_signal", goon_, L4_CAP_FPAGE_RWS) < 0)
    return fail("cannot give capability ned_goon_signal");
  for (auto const &c : t.caps) {
    // The delete right carries the receiving end of the gate, so only a "server" entry lets the
    // task serve it; the others can just send.
    unsigned rights = c.server ? L4_CAP_FPAGE_RWSD : L4_CAP_FPAGE_RWS;
    if (t.proc.add_named_cap(c.name.c_str(), gates_[c.gate], rights) < 0)
      return fail("cannot give capability " + c.name);
  }
  for (auto const &kv : t.settings) t.proc.set_setting(kv.first, kv.second);
  // The launcher tells an end without an exit value apart itself.
  t.proc.report_end_to_parent(false);
  int r = t.proc.start(t.program, t.args);
  if (r < 0) return fail("cannot start " + t.program + ": " + std::strerror(-r));
  t.result.task = t.name;
  t.started = true;
  return true;
}

bool Launcher::start(std::string *error) {
  l4_cap_idx_t self = pthread_getl4cap(pthread_self());
  bool goon_used = false;
  for (auto &t : tasks_) goon_used |= t->goon;
  // The goon gate must exist before the first start_task(), which maps it into the tasks that ask
  // for it.
  if (goon_used) {
    goon_ = l4re_util_cap_alloc();
    if (l4_is_invalid_cap(goon_) ||
        l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, goon_, self, kGoonLabel)) < 0) {
      if (error) *error = "cannot create ned_goon_signal";
      return false;
    }
  }
  // Every task's VM objects forward to the monitor task through this gate.
  if (!monitor_gate_.empty() && set_secure_monitor(gates_[monitor_gate_]) < 0) {
    if (error) *error = "cannot link the monitor gate " + monitor_gate_;
    return false;
  }
  for (size_t i = 0; i < tasks_.size(); ++i)
    if (tasks_[i]->phase < 0 && !start_task(i, error)) return false;
  // From here the gate ends are held for tasks that start in a phase; without phases they are
  // given up at once.
  gates_kept_ = true;
  if (phase_list_[0].empty() && phase_list_[1].empty()) phases_done();
  return true;
}

// The launcher keeps no gate ends the tasks did not ask for: a server that
// ends takes its gate with it. Until the phases are done the tasks still to
// start need them. The marker gate stays, without its server end.
void Launcher::phases_done() {
  // The flag makes the unmapping run at most once after a start(), whichever of success, failure
  // or time-out gets here first.
  if (!gates_kept_) return;
  gates_kept_ = false;
  for (auto &kv : gates_) {
    unsigned rights = kv.first == marker_gate_ ? L4_CAP_FPAGE_D : L4_CAP_FPAGE_RWSD;
    l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(kv.second, 0, rights), L4_FP_ALL_SPACES);
  }
}

void Launcher::report(std::string const &line) {
  if (report_) report_(line);
}

void Launcher::goon() {
  if (phase_ < 0 || startup_failed_) {
    report("goon after the start-up phases: ignored");
    return;
  }
  // Counts the goons within the current phase. With two tasks in the list, goon 1 and 2 start them
  // and goon 3 sends the end marker; an empty list sends the marker at goon 1.
  ++turn_;
  std::string head = "phase " + std::to_string(phase_) + ": goon " + std::to_string(turn_) + ": ";
  auto &list = phase_list_[phase_];
  if (next_ < list.size()) {
    Task *t = list[next_++];
    size_t index = 0;
    while (tasks_[index].get() != t) ++index;
    std::string err;
    if (!start_task(index, &err)) {
      report(head + err + ": start-up failed");
      // After this flag is set later goons are only reported, so no further phase task starts.
      startup_failed_ = true;
      deadline_ms_ = -1;
      phases_done();
      return;
    }
    report(head + "started " + t->name);
    // Phase 1 cannot go on without the service; phase 0 waits as long as
    // the gate does.
    awaited_ = t;
    deadline_ms_ = phase_ == 1 ? now_ms() + phase_timeout_ms_ : -1;
    return;
  }
  // The list is used up, so this goon answers the last task started: its deadline must be cleared,
  // or wait_all() would still report a time-out.
  deadline_ms_ = -1;
  awaited_ = nullptr;
  unsigned op = phase_ == 1 ? kCoreServicesDoneOp : kCoreTeeDoneOp;
  // The message itself carries only op; the marker value appears just in the reports.
  l4_uint32_t marker = phase_ == 1 ? kCoreServicesDone : kCoreTeeDone;
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = op;
  l4_timeout_s to = timeout_ms(phase_timeout_ms_);
  // wait_all() handles nothing else while this call blocks, hence the time limit on both send and
  // reply. A reply with a label other than 0 counts as a failure too.
  l4_msgtag_t tag = l4_ipc_call(gates_[marker_gate_], u, l4_msgtag(0, 1, 0, 0), l4_timeout(to, to));
  if (tag.has_error() || tag.label() != 0) {
    report(head + "end marker " + hex(marker) + " not delivered (" +
           std::to_string(tag.has_error() ? l4_error(tag) : long(tag.label())) + "): start-up failed");
    startup_failed_ = true;
    phases_done();
    return;
  }
  report(head + "end marker " + hex(marker));
  if (phase_ == 1) {
    phase_ = 0;
    next_ = 0;
    turn_ = 0;
  } else {
    phase_ = -1;
    phases_done();
  }
}

// Reached only from wait_all(). The text can name phase 1 outright because goon() sets a deadline
// in that phase alone.
void Launcher::phase_timed_out() {
  deadline_ms_ = -1;
  startup_failed_ = true;
  report("phase 1: " + (awaited_ ? awaited_->name : std::string("a service")) +
         " did not announce itself within " + std::to_string(phase_timeout_ms_) + " ms: start-up failed");
  phases_done();
}

// Returns when no started task is left running, even if phase tasks were never started. on_end, if
// given, is called once for each task that ended.
std::vector<Launcher::Result> Launcher::wait_all(std::function<void(Result const &)> on_end) {
  int ipc_fd = l4host::Thread_ctx::current().wait_fd();
  for (;;) {
    // The poll set is rebuilt in every round, because a goon handled below may have started
    // another task.
    std::vector<pollfd> fds;
    std::vector<Task *> who;
    for (auto &t : tasks_) {
      if (!t->started || t->ended || t->proc.pid() <= 0) continue;
      fds.push_back(pollfd{t->proc.pidfd(), POLLIN, 0});
      who.push_back(t.get());
    }
    if (who.empty()) break;
    fds.push_back(pollfd{ipc_fd, POLLIN, 0});
    int wait_ms = -1;
    if (deadline_ms_ >= 0) {
      long long left = deadline_ms_ - now_ms();
      // A deadline already past gives 0, since a negative value would make poll() wait without
      // limit. The phase time-out is at most 3600000 ms, so the rest fits an int.
      wait_ms = left < 0 ? 0 : int(left);
    }
    int n = poll(fds.data(), fds.size(), wait_ms);
    if (n < 0 && errno == EINTR) continue;
    std::vector<Task *> ended;
    for (size_t i = 0; n > 0 && i < who.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      Task_process::Exit how;
      // If the process cannot be collected yet, the task stays unended and is polled again in the
      // next round.
      if (who[i]->proc.wait(0, &how) != 0) continue;
      who[i]->result.process = how;
      who[i]->ended = true;
      ended.push_back(who[i]);
    }
    // Exit values are queued before the process ends: take them now, and
    // the goon messages with them.
    for (;;) {
      l4_umword_t label = 0;
      l4_msgtag_t tag = l4_ipc_wait(l4_utcb(), &label, L4_IPC_RECV_TIMEOUT_0);
      if (tag.has_error()) break;
      // The low two bits of a received label hold rights, so they are masked off before comparing.
      // goon() may overwrite the message registers with its own call, so nothing of this message
      // is read after it.
      if ((label & ~3UL) == kGoonLabel) {
        goon();
        continue;
      }
      size_t idx = (label >> 2);
      l4_umword_t const *mr = l4_utcb_mr()->mr;
      // The label comes from the parent gate: 12 gives idx 3 and so tasks_[2]. Messages with
      // another protocol, too few words or a number outside the task list are skipped.
      if (tag.label() != kParentProto || tag.words() < 3 || idx == 0 || idx > tasks_.size()) continue;
      if (mr[0] != 0 || mr[1] != 0) continue;  // only signal 0, the exit, is of interest
      Result &r = tasks_[idx - 1]->result;
      r.signalled_exit = true;
      r.exit_value = l4_uint32_t(mr[2]);
    }
    // Checked after the queue is drained, so a goon that is already waiting clears or renews the
    // deadline before it can count as missed.
    if (deadline_ms_ >= 0 && now_ms() >= deadline_ms_) phase_timed_out();
    // Called only now, so that the result already holds the exit value taken from the queue above.
    if (on_end)
      for (Task *t : ended) on_end(t->result);
  }
  // Results come in configuration order and include tasks that never started.
  std::vector<Result> out;
  for (auto &t : tasks_) out.push_back(t->result);
  return out;
}

// The pointer refers into the launcher's own task and is valid only as long as the launcher; an
// unknown name gives null.
Task_process *Launcher::task(std::string const &name) {
  for (auto &t : tasks_)
    if (t->name == name) return &t->proc;
  return nullptr;
}

}  // namespace Host
}  // namespace L4Re
