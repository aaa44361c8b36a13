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
// The policy word of a task's own kernel info page.
constexpr char kKipPolicySetting[] = "L4RE_KIP_POLICY";

// The value of the L4RE_CAPS setting for these grants.
std::string encode_grants(std::vector<Cap_grant> const &grants);
// Parses the setting; false when it is malformed (nothing is installed then).
bool decode_grants(char const *text, std::vector<Cap_grant> &out);

Kobject_ptr make_own_task_object();
Kobject_ptr make_factory_object();
Kobject_ptr make_scheduler_object();

// The policy word of this task's kernel info page.
l4_uint32_t kip_policy();

// The parent protocol (0x4002) and its exit signal: signal 0 with the whole
// 32-bit value, sent without waiting.
constexpr long kParentProto = 0x4002;
void send_parent_exit(int fd, unsigned rights, uint32_t value);

// What a starter hands a task beside its capabilities (Task_process):
// its recorded layout, start-up stack, auxiliary block and the descriptor
// on which the task notes that it sent its exit value.
constexpr char kLayoutSetting[] = "L4RE_LAYOUT";
constexpr char kStackSetting[] = "L4RE_STACK";
constexpr char kAuxSetting[] = "L4RE_AUX";
constexpr char kExitNoteSetting[] = "L4RE_EXIT_NOTE";
// The exit note descriptor of this task, -1 without one.
int exit_note_fd();

}  // namespace l4host
