// The task runtime every TA task starts with ("rom/l4re"): checks the
// start-up stack its loader built, takes the TA image named by argv[0]
// from "ta_ns" and runs it in place of itself, keeping the capability
// table. A failed check ends it with one of the exit values below, so the
// loader sees the TA end before it ever served.
#include <l4/host/task_process.h>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/re/namespace.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "startup_stack.h"

namespace {

enum : int {
  kBadStack = 0xE1F1,     // no start-up stack, or one that does not parse
  kBadCaps = 0xE1F2,      // the named capabilities differ from the task's table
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

// Each named capability of the stack is in the task's own table at that
// slot under that name.
bool caps_match(l4rt::Startup const &s) {
  for (auto const &c : s.caps) {
    bool found = false;
    for (l4re_env_cap_entry_t const *e = l4re_env()->caps; e && e->flags != ~l4_umword_t(0); ++e)
      if (uint32_t(e->cap) == c.cap && strncmp(e->name, c.name.c_str(), L4RE_ENV_CAP_NAME_LEN) == 0) found = true;
    if (!found) return false;
  }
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
  if (!caps_match(s)) fail(kBadCaps, "named capabilities");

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
