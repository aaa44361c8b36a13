#include <l4/host/launcher.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/factory.h>
#include <l4/sys/task.h>
#include <poll.h>
#include <pthread-l4.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace L4Re {
namespace Host {

namespace {

constexpr long kParentProto = 0x4002;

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

}  // namespace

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
  Task_process proc;
  l4_cap_idx_t parent = L4_INVALID_CAP;
  bool ended = false;
  Result result;
};

Launcher::Launcher() = default;

Launcher::~Launcher() {
  for (auto &kv : gates_) l4re_util_cap_free_um(kv.second);
  for (auto &t : tasks_)
    if (l4_is_valid_cap(t->parent)) l4re_util_cap_free_um(t->parent);
}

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
      t->program = w[2];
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
      size_t eq = w[2].find('=');
      t->settings.emplace_back(w[2].substr(0, eq), w[2].substr(eq + 1));
    } else {
      return fail("unknown statement " + w[0]);
    }
  }
  return true;
}

bool Launcher::start(std::string *error) {
  l4_cap_idx_t self = pthread_getl4cap(pthread_self());
  for (size_t i = 0; i < tasks_.size(); ++i) {
    Task &t = *tasks_[i];
    auto fail = [&](std::string const &msg) {
      if (error) *error = "task " + t.name + ": " + msg;
      return false;
    };
    // The task's parent capability: a gate served here, labelled with the
    // task's number (shifted past the rights bits).
    t.parent = l4re_util_cap_alloc();
    if (l4_is_invalid_cap(t.parent)) return fail("no capability slot left");
    if (l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, t.parent, self, (i + 1) << 2)) < 0)
      return fail("cannot create the parent gate");
    if (t.proc.map_cap(t.parent, l4_cap_slot(L4RE_PARENT_CAP), L4_CAP_FPAGE_RWS) < 0)
      return fail("cannot give the parent capability");
    for (auto const &c : t.caps) {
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
  }
  // The launcher keeps no gate ends the tasks did not ask for: a server that
  // ends takes its gate with it.
  for (auto &kv : gates_) l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(kv.second, 0, L4_CAP_FPAGE_RWSD), L4_FP_ALL_SPACES);
  return true;
}

std::vector<Launcher::Result> Launcher::wait_all(std::function<void(Result const &)> on_end) {
  size_t left = 0;
  for (auto &t : tasks_)
    if (t->proc.pid() > 0 && !t->ended) ++left;
  while (left > 0) {
    std::vector<pollfd> fds;
    std::vector<Task *> who;
    for (auto &t : tasks_) {
      if (t->ended || t->proc.pid() <= 0) continue;
      fds.push_back(pollfd{t->proc.pidfd(), POLLIN, 0});
      who.push_back(t.get());
    }
    int n = poll(fds.data(), fds.size(), -1);
    if (n < 0 && errno == EINTR) continue;
    std::vector<Task *> ended;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (n > 0 && !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      Task_process::Exit how;
      if (who[i]->proc.wait(n > 0 ? 0 : -1, &how) != 0) continue;
      who[i]->result.process = how;
      who[i]->ended = true;
      ended.push_back(who[i]);
      --left;
    }
    // Exit values are queued before the process ends: take them now.
    for (;;) {
      l4_umword_t label = 0;
      l4_msgtag_t tag = l4_ipc_wait(l4_utcb(), &label, L4_IPC_RECV_TIMEOUT_0);
      if (tag.has_error()) break;
      size_t idx = (label >> 2);
      l4_umword_t const *mr = l4_utcb_mr()->mr;
      if (tag.label() != kParentProto || tag.words() < 3 || idx == 0 || idx > tasks_.size()) continue;
      if (mr[0] != 0 || mr[1] != 0) continue;  // only signal 0, the exit, is of interest
      Result &r = tasks_[idx - 1]->result;
      r.signalled_exit = true;
      r.exit_value = l4_uint32_t(mr[2]);
    }
    if (on_end)
      for (Task *t : ended) on_end(t->result);
  }
  std::vector<Result> out;
  for (auto &t : tasks_) out.push_back(t->result);
  return out;
}

Task_process *Launcher::task(std::string const &name) {
  for (auto &t : tasks_)
    if (t->name == name) return &t->proc;
  return nullptr;
}

}  // namespace Host
}  // namespace L4Re
