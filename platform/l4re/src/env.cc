/*
 * Builds the task's environment before the program's own constructors run. A start-up constructor
 * fills the capability table with the task's own objects, then with the grants read from the
 * L4RE_CAPS setting, and lists the named ones for the l4re_env lookups. encode_grants and
 * decode_grants are the two ends of one text format, so they must change together. The lookups
 * walk the list without a lock, which works because nothing here changes it after start-up.
 */
#include <fcntl.h>
#include <l4/re/env.h>
#include <l4/sys/boot_flags.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cap_table.h"
#include "env_state.h"
#include "thread_ctx.h"

namespace l4host {
namespace {

struct Env_state {
  l4re_env_t env{};
  std::vector<l4re_env_cap_entry_t> caps;
};

// Never destroyed, so the pointers l4re_env hands out stay good while exit handlers and static
// destructors run.
Env_state &state() {
  static Env_state *s = new Env_state();
  return *s;
}

// Constant-initialized, so no later dynamic initializer can overwrite what init_task stores.
std::atomic<uint32_t> boot_flags{0};

// Base 0 takes prefixes: 0x10 gives 16 and 010 gives 8. Clearing errno first is what makes an
// overflow detectable; on failure *out stays untouched.
bool parse_ulong(std::string const &s, unsigned long long *out) {
  if (s.empty()) return false;
  char *end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(s.c_str(), &end, 0);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

// Empty parts are kept, so the text "a:" gives "a" and "". decode_grants counts on this: a grant
// without a name still has its seventh field.
std::vector<std::string> split(std::string const &s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    parts.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return parts;
}

// A grant whose object cannot be rebuilt leaves the slot as it was; otherwise it replaces a
// standard object already there.
void install_grant(Cap_grant const &g) {
  Kobject_ptr obj = import_object(g.kind, g.id, g.fds);
  if (obj) Cap_table::get().install(g.slot << L4_CAP_SHIFT, obj, g.rights);
}

}  // namespace

// Slot 20, kind value 3, rights 15, identity 0, descriptor 7 and name log become
// 20:3:15:0:7:-1:log. Nothing is escaped, so a name must hold neither ':' nor ';'.
std::string encode_grants(std::vector<Cap_grant> const &grants) {
  std::string out;
  for (auto const &g : grants) {
    if (!out.empty()) out += ';';
    out += std::to_string(g.slot) + ':' + std::to_string(unsigned(g.kind)) + ':' +
           std::to_string(g.rights) + ':' + std::to_string(g.id);
    // Two descriptor fields are written even when unused, which keeps the field count at seven.
    for (unsigned i = 0; i < 2; ++i)
      out += ':' + std::to_string(i < g.fds.size() && g.fds[i] ? g.fds[i]->get() : -1);
    out += ':' + g.name;
  }
  return out;
}

// A missing or empty setting means no grants and succeeds. On false, out may still hold the
// entries before the bad one, so use it only on true.
bool decode_grants(char const *text, std::vector<Cap_grant> &out) {
  out.clear();
  if (!text || !*text) return true;
  for (auto const &entry : split(text, ';')) {
    auto f = split(entry, ':');
    if (f.size() != 7) return false;
    unsigned long long slot, kind, rights, id, fd1, fd2;
    bool ok = parse_ulong(f[0], &slot) && parse_ulong(f[1], &kind) && parse_ulong(f[2], &rights) &&
              parse_ulong(f[3], &id);
    long long s1 = strtoll(f[4].c_str(), nullptr, 10), s2 = strtoll(f[5].c_str(), nullptr, 10);
    fd1 = (unsigned long long)s1;
    fd2 = (unsigned long long)s2;
    if (!ok || slot == 0 || slot >= Cap_table::kSlots || f[6].size() > L4RE_ENV_CAP_NAME_LEN)
      return false;
    Cap_grant g;
    g.slot = slot;
    g.kind = Kind(kind);
    g.rights = unsigned(rights) & L4_CAP_FPAGE_RWSD;
    g.id = id;
    for (long long fd : {(long long)fd1, (long long)fd2}) {
      if (fd < 0) continue;
      // The descriptors had to come through exec without this flag; setting it keeps them from
      // later programs and also rejects a number that is not open.
      if (fcntl(int(fd), F_SETFD, FD_CLOEXEC) != 0) return false;
      g.fds.push_back(share_fd(int(fd)));
    }
    g.name = f[6];
    out.push_back(std::move(g));
  }
  return true;
}

// Runs before the program's own constructors.
__attribute__((constructor(101))) static void init_task() {
  init_threads();
  Cap_table &t = Cap_table::get();
  t.install(L4RE_THIS_TASK_CAP, make_own_task_object(), L4_CAP_FPAGE_RWSD);
  t.install(L4RE_FACTORY_CAP, make_factory_object(), L4_CAP_FPAGE_RWSD);
  t.install(L4RE_SCHEDULER_CAP, make_scheduler_object(), L4_CAP_FPAGE_RWSD);
  auto main_ctx = Thread_ctx::current_shared();
  main_ctx->cap = L4RE_MAIN_THREAD_CAP;
  t.install(L4RE_MAIN_THREAD_CAP, make_thread_object(main_ctx), L4_CAP_FPAGE_RWSD);

  Env_state &s = state();
  s.env.parent = L4RE_PARENT_CAP;
  s.env.rm = L4RE_RM_CAP;
  s.env.mem_alloc = L4RE_MEM_ALLOC_CAP;
  s.env.log = L4RE_LOG_CAP;
  s.env.main_thread = L4RE_MAIN_THREAD_CAP;
  s.env.factory = L4RE_FACTORY_CAP;
  s.env.scheduler = L4RE_SCHEDULER_CAP;
  s.env.dbg_events = L4RE_DBG_EVENTS_CAP;
  unsigned long first_free = L4RE_FIRST_NAMED_SLOT;

  std::vector<Cap_grant> grants;
  if (decode_grants(getenv(kCapsSetting), grants)) {
    for (auto const &g : grants) {
      install_grant(g);
      if (!g.name.empty()) {
        l4re_env_cap_entry_t e{};
        e.cap = g.slot << L4_CAP_SHIFT;
        e.flags = 0;
        // The entry starts zeroed, so a shorter name ends in a null; one of full length has no
        // terminator.
        std::memcpy(e.name, g.name.data(), g.name.size());
        s.caps.push_back(e);
      }
      // Ends as one past the highest granted slot, but never below the first named slot.
      if (g.slot + 1 > first_free) first_free = g.slot + 1;
    }
  }
  // The descriptor numbers in the text mean something only to this task, so its children must not
  // inherit it.
  unsetenv(kCapsSetting);
  l4re_env_cap_entry_t end{};
  end.cap = L4_INVALID_CAP;
  end.flags = ~0UL;
  s.caps.push_back(end);
  // Taken after the last push_back, since growth would move the array.
  s.env.caps = s.caps.data();
  s.env.first_free_cap = first_free;

  if (char const *bf = getenv(kBootFlagsSetting)) {
    unsigned long long v;
    if (parse_ulong(bf, &v)) boot_flags.store(uint32_t(v));
  }
}

}  // namespace l4host

using namespace l4host;

extern "C" {

l4re_env_t *l4re_env(void) { return &state().env; }

l4re_env_cap_entry_t const *l4re_env_get_cap_e(char const *name, l4re_env_t const *env) {
  if (!name || !env || !env->caps) return nullptr;
  // Looks one character past the limit, so an overlong name is refused instead of matching by its
  // first part.
  size_t len = strnlen(name, L4RE_ENV_CAP_NAME_LEN + 1);
  if (len == 0 || len > L4RE_ENV_CAP_NAME_LEN) return nullptr;
  for (l4re_env_cap_entry_t const *e = env->caps; e->flags != ~0UL; ++e) {
    if (std::strncmp(e->name, name, len) != 0) continue;
    // A prefix is not enough: "log" agrees with "logger" for three characters, but the next one is
    // not the terminator.
    if (len == L4RE_ENV_CAP_NAME_LEN || e->name[len] == '\0') return e;
  }
  return nullptr;
}

l4_cap_idx_t l4re_env_get_cap(char const *name) {
  l4re_env_cap_entry_t const *e = l4re_env_get_cap_e(name, l4re_env());
  return e ? e->cap : L4_INVALID_CAP;
}

l4_uint32_t tee_boot_flags_read(void) { return boot_flags.load(std::memory_order_relaxed); }

void l4host_set_boot_flags(l4_uint32_t value) { boot_flags.store(value); }

}  // extern "C"
