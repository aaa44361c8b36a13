// Start-up of a task: standard capabilities, the named capabilities its
// starter passed (setting L4RE_CAPS) and the boot flags word.
#pragma once

#include <string>
#include <vector>

#include "kobject.h"

namespace l4host {

// One capability handed to a new task: its slot there, the object's kind,
// rights, identity and descriptors, and an optional name (at most 16
// characters; empty for standard slots).
struct Cap_grant {
  unsigned long slot = 0;
  Kind kind = Kind::None;
  unsigned rights = 0;
  uint64_t id = 0;
  std::vector<Shared_fd> fds;
  std::string name;
};

constexpr char kCapsSetting[] = "L4RE_CAPS";
constexpr char kBootFlagsSetting[] = "L4RE_BOOT_FLAGS";

// The value of the L4RE_CAPS setting for these grants.
std::string encode_grants(std::vector<Cap_grant> const &grants);
// Parses the setting; false when it is malformed (nothing is installed then).
bool decode_grants(char const *text, std::vector<Cap_grant> &out);

Kobject_ptr make_own_task_object();
Kobject_ptr make_factory_object();
Kobject_ptr make_scheduler_object();

}  // namespace l4host
