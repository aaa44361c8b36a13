// The task runtime every TA task starts with ("rom/l4re"): checks the
// start-up stack its loader built, takes the TA image named by argv[0]
// from "ta_ns" and runs it in place of itself, keeping the capability
// table. A failed check ends it with one of the exit values below, so the
// loader sees the TA end before it ever served.
#include <l4/host/task_process.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/re/namespace.h>
#include <l4/sys/task.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "startup_stack.h"

namespace {

enum : int {
  kBadStack = 0xE1F1,     // no start-up stack, or one that does not parse
  kBadCaps = 0xE1F2,      // a named capability the task's table does not hold
  kNoImage = 0xE1F3,      // "ta_ns" did not hand out the image
  kExecFailed = 0xE1F4,   // the image could not be run
};

[[noreturn]] void fail(int value, char const *what) {
  fprintf(stderr, "l4re: %s\n", what);
  exit(value);
}

// The environment record as the loader must have written it.
bool env_matches(l4rt::Startup const &s) {
  static uint32_t const standard[8] = {0xA000, 0x5000, 0x7000, 0x9000, 0x3000, 0x2000, 0xC000, 0xD000};
  if (memcmp(s.env, standard, sizeof(standard)) != 0) return false;
  return s.env[8] == 14 + s.caps.size();
}

// The task's named capabilities are the stack's array, as the runtime's
// environment takes them on the target: each entry must name a slot that
// holds a capability in the task's own table, from slot 14 on. The names
// then go with the table to the TA.
bool take_named_caps(l4rt::Startup const &s) {
  static std::vector<l4re_env_cap_entry_t> table;
  for (auto const &c : s.caps) {
    if ((c.cap >> L4_CAP_SHIFT) < 14 || c.name.empty()) return false;
    if (l4_msgtag_label(l4_task_cap_valid(L4RE_THIS_TASK_CAP, c.cap)) != 1) return false;
    l4re_env_cap_entry_t e{};
    e.cap = c.cap;
    memcpy(e.name, c.name.data(), c.name.size());
    table.push_back(e);
  }
  l4re_env_cap_entry_t end{};
  end.cap = L4_INVALID_CAP;
  end.flags = ~l4_umword_t(0);
  table.push_back(end);
  l4re_env()->caps = table.data();
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  L4Re::Host::Start_layout const &l = L4Re::Host::start_layout();
  if (!l.stack_pointer || argc < 1) fail(kBadStack, "no start-up stack");
  uint32_t lo = uint32_t(l.stack_top - l.stack_size);
  bool placed = false;
  for (size_t i = 0; i < l.regions.size(); ++i)
    if (l.placed[i] && l.regions[i].start <= lo && l.regions[i].start + l.regions[i].size >= l.stack_top)
      placed = true;
  if (!placed) fail(kBadStack, "the start-up stack is not mapped");
  l4rt::Startup s;
  std::string err = l4rt::parse_startup(reinterpret_cast<uint8_t const *>(uintptr_t(lo)), l.stack_size, lo,
                                        uint32_t(l.stack_pointer), &s);
  if (!err.empty()) fail(kBadStack, err.c_str());
  if (s.argv0 != argv[0] || s.kip_ds != 0xB000 || !env_matches(s)) fail(kBadStack, "start-up records");
  if (!take_named_caps(s)) fail(kBadCaps, "named capabilities");

  static char const kPrefix[] = "ta_ns/";
  if (s.argv0.compare(0, sizeof(kPrefix) - 1, kPrefix) != 0) fail(kNoImage, "argv[0] is not a ta_ns name");
  std::string name = s.argv0.substr(sizeof(kPrefix) - 1);
  l4_cap_idx_t ns = l4re_env_get_cap("ta_ns");
  l4_cap_idx_t image = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(ns) || l4_is_invalid_cap(image) ||
      l4re_ns_query(ns, name.c_str(), unsigned(name.size()), image, L4_IPC_NEVER) != 0)
    fail(kNoImage, "no image in ta_ns");
  int r = L4Re::Host::exec_keeping_caps_dataspace(image, {s.argv0});
  fprintf(stderr, "l4re: cannot run the image (%d)\n", r);
  return kExecFailed;
}
