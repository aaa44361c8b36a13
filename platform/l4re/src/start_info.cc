// What a started task takes over from its starter before its program runs
// (after its capabilities, priority 101, and its own region map, 102): the
// recorded layout placed at its addresses, the start-up stack, the
// auxiliary block and the exit note. The layout and stack settings are
// removed: their descriptors do not outlive this program.
#include <errno.h>
#include <fcntl.h>
#include <l4/host/task_process.h>
#include <l4/re/c/rm.h>
#include <l4/re/l4aux.h>
#include <sys/auxv.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "env_state.h"
#include "region_map.h"

namespace l4host {
namespace {

// Filled by take_start_info and only read afterwards. aux may point at supplied in the same
// object, so the object must stay where it is.
struct Start_state {
  L4Re::Host::Start_layout layout;
  l4re_aux_t const *aux = nullptr;
  l4re_aux_t supplied{};
  int exit_note = -1;
};

// Built on first use and never deleted, so the constructor below can use it early and pointers
// into it hold until the process ends.
Start_state &start_state() {
  static Start_state *s = new Start_state();
  return *s;
}

// Empty parts are kept, so callers can check the field count: "a::b" gives three parts, an empty
// string gives one.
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

// Base 0 takes the hex the starter writes as well as decimal. The whole string must be a number;
// *v may be changed even when the result is false.
bool number(std::string const &s, unsigned long long *v) {
  if (s.empty()) return false;
  char *end = nullptr;
  errno = 0;
  *v = strtoull(s.c_str(), &end, 0);
  return errno == 0 && *end == '\0';
}

// Entries "start:size:flags:offset:fd"; a malformed one is skipped.
void place_layout(char const *text, L4Re::Host::Start_layout &out) {
  // One shared owner per descriptor number, as several regions may name the same descriptor.
  std::map<long long, Shared_fd> fds;
  for (auto const &entry : split(text, ';')) {
    auto f = split(entry, ':');
    unsigned long long start, size, flags, offset;
    if (f.size() != 5 || !number(f[0], &start) || !number(f[1], &size) || !number(f[2], &flags) ||
        !number(f[3], &offset))
      continue;
    long long fd = strtoll(f[4].c_str(), nullptr, 10);
    L4Re::Host::Task_process::Region r;
    r.start = l4_addr_t(start);
    r.size = (unsigned long)size;
    r.flags = (unsigned long)flags;
    r.offset = l4_addr_t(offset);
    bool placed = false;
    Region_map &rm = Region_map::get();
    l4_addr_t at = r.start;
    if (fd < 0) {
      placed = rm.reserve_area(&at, r.size, false, 12) == 0;
    } else {
      Shared_fd &sf = fds[fd];
      // Setting the flag also tests that the descriptor is open, and keeps it out of programs
      // executed later.
      if (!sf && fcntl(int(fd), F_SETFD, FD_CLOEXEC) == 0) sf = share_fd(int(fd));
      if (sf && rm.place(&at, r.size, false, false, 12) == 0) {
        Backing b;
        b.fd = sf;
        b.offset = offset;
        b.writable = !(flags & L4RE_RM_READ_ONLY);
        placed = rm.add_region(at, r.size, L4_INVALID_CAP, b) == 0;
      }
    }
    // Both lists grow together, also when placing failed: placed[i] speaks for regions[i], which
    // placed_range relies on.
    out.regions.push_back(r);
    out.placed.push_back(placed);
  }
}

// The range must fit in one placed region; the last test refuses a sum that wraps. With a region
// at 0x1000 of size 0x1000, 8 bytes at 0x1ff8 pass and 8 bytes at 0x1ffc do not.
bool placed_range(L4Re::Host::Start_layout const &l, l4_addr_t a, unsigned long len) {
  for (size_t i = 0; i < l.regions.size(); ++i) {
    auto const &r = l.regions[i];
    if (l.placed[i] && a >= r.start && a + len <= r.start + r.size && a + len >= a) return true;
  }
  return false;
}

// Entry 0xF0 of the auxiliary vector on the start-up stack: argument
// count, arguments, zero, environment, zero, then {type, value} pairs up
// to type 0. Every word read must lie in the stack as placed.
l4re_aux_t const *aux_from_stack(L4Re::Host::Start_layout const &l) {
  constexpr unsigned long W = sizeof(l4_umword_t);
  l4_addr_t p = l.stack_pointer;
  auto word = [&](l4_umword_t *v) {
    if (!placed_range(l, p, W) || p < l.stack_top - l.stack_size || p + W > l.stack_top) return false;
    *v = *reinterpret_cast<l4_umword_t const *>(p);
    p += W;
    return true;
  };
  l4_umword_t argc, v;
  if (!word(&argc)) return nullptr;
  // Runs once more than argc to take the closing zero too: argc 2 reads three words.
  for (l4_umword_t i = 0; i <= argc; ++i)
    if (!word(&v)) return nullptr;
  do {
    if (!word(&v)) return nullptr;
  } while (v != 0);
  for (;;) {
    l4_umword_t type, value;
    if (!word(&type) || !word(&value) || type == 0) return nullptr;
    if (type == L4RE_AUXV_AUX)
      return placed_range(l, value, sizeof(l4re_aux_t)) ? reinterpret_cast<l4re_aux_t const *>(value) : nullptr;
  }
}

// The order matters: the layout is placed before aux_from_stack reads the stack inside it, and the
// setting strings are used before they are removed from the environment.
__attribute__((constructor(103))) void take_start_info() {
  Start_state &s = start_state();
  if (char const *note = getenv(kExitNoteSetting)) {
    unsigned long long fd;
    if (number(note, &fd) && fd <= 0x7FFFFFFF && fcntl(int(fd), F_SETFD, FD_CLOEXEC) == 0) s.exit_note = int(fd);
    unsetenv(kExitNoteSetting);
  }
  if (char const *layout = getenv(kLayoutSetting)) place_layout(layout, s.layout);
  if (char const *stack = getenv(kStackSetting)) {
    auto f = split(stack, ':');
    unsigned long long top, size, sp;
    // The three stack values are taken together or not at all; a stack pointer left at zero also
    // rules out the stack as a source below.
    if (f.size() == 3 && number(f[0], &top) && number(f[1], &size) && number(f[2], &sp)) {
      s.layout.stack_top = l4_addr_t(top);
      s.layout.stack_size = (unsigned long)size;
      s.layout.stack_pointer = l4_addr_t(sp);
    }
  }
  unsetenv(kLayoutSetting);
  unsetenv(kStackSetting);

  // The first source present decides: the process's own auxiliary vector, the start-up stack, then
  // the setting. A stack without a usable entry leaves aux null and does not fall back to the
  // setting. The value "none" splits into one field, so aux stays null there as well.
  if (unsigned long a = getauxval(L4RE_AUXV_AUX)) {
    s.aux = reinterpret_cast<l4re_aux_t const *>(a);
  } else if (s.layout.stack_pointer) {
    s.aux = aux_from_stack(s.layout);
  } else if (char const *aux = getenv(kAuxSetting)) {
    auto f = split(aux, ':');
    unsigned long long kip, dbg, flags;
    if (f.size() == 3 && number(f[0], &kip) && number(f[1], &dbg) && number(f[2], &flags)) {
      s.supplied.binary = program_invocation_name;
      s.supplied.kip_ds = l4_umword_t(kip);
      s.supplied.dbg_lvl = l4_umword_t(dbg);
      s.supplied.ldr_flags = l4_umword_t(flags);
      s.aux = &s.supplied;
    }
  }
}

}  // namespace

// Stays -1 when the setting was absent or named no open descriptor.
int exit_note_fd() { return start_state().exit_note; }

}  // namespace l4host

namespace L4Re {
namespace Host {
Start_layout const &start_layout() { return l4host::start_state().layout; }
}  // namespace Host
}  // namespace L4Re

extern "C" l4re_aux_t const *l4re_aux(void) { return l4host::start_state().aux; }
