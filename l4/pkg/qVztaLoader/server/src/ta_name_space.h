// "ta_ns": the loader hands each new TA its image once, under "ta_ns/" and
// the TA's UUID text. Every TA gets a gate of its own, labelled with its
// owner (the launch that made it), and a query through it answers only the
// entries of that owner, so no TA can take another one's image.
#pragma once

#include <l4/cxx/ipc_server>
#include <l4/sys/types.h>
#include <stdint.h>

#include <list>
#include <memory>
#include <mutex>

#include "tee_ta_api.h"

namespace L4Re {
namespace Util {
class Object_registry;
}
}  // namespace L4Re

namespace ZtaLoader {

enum : unsigned {
  kTaNsNameLen = 40,      // the name field: a 32-digit UUID text
  kTaNsFullNameLen = 120, // "ta_ns/" and the name
};

struct ta_ns_entry {
  uint32_t owner;
  char name[kTaNsNameLen];
  char full_name[kTaNsFullNameLen];
  l4_cap_idx_t ds;
};

// One boot module a built-in test UUID is served from.
struct builtin_ta {
  TEE_UUID uuid;
  char path[32];
};
// The product's built-in test images; ends with the nil UUID.
extern builtin_ta const builtin_ta_table[];
// The one seam of the test build: the images of the tests' own TAs, served
// like the built-in ones from the modules only the tests boot. The loader
// the tests boot links tests/test_ta_table.cc; the product links
// no_test_tas.cc, which holds only the nil UUID.
extern builtin_ta const test_ta_table[];
// The boot module of a built-in UUID (either table), or null.
char const *builtin_ta_path(TEE_UUID const &uuid);

// The name of a query: the bytes its length word covers, without one
// trailing zero. The length or -2 (no name in the words the message
// carried, or longer than the 40-byte name field); name holds
// kTaNsNameLen + 1 bytes.
long parse_ta_ns_query(l4_msgtag_t tag, l4_msg_regs_t const *mr, char *name);

class Ta_name_space {
 public:
  explicit Ta_name_space(L4Re::Util::Object_registry *registry);
  ~Ta_name_space();

  // A fresh owner for one launch.
  uint32_t new_owner();
  // The owner's "ta_ns" gate, made on first use; invalid when it cannot be.
  l4_cap_idx_t gate_for(uint32_t owner);
  // Drops the owner's entries and its gate (the TA ended or its launch failed).
  void release_owner(uint32_t owner);

  void add(uint32_t owner, char const *uuid_text, l4_cap_idx_t ds);
  // Copies the full name of the entry that holds ds; false when none does.
  bool lookup_name(l4_cap_idx_t ds, char out[kTaNsFullNameLen]);
  // Number of entries (for tests and logs).
  size_t size();

  // The query of one owner's gate.
  int query(uint32_t owner, l4_msgtag_t tag, L4::Ipc::Iostream &ios);

 private:
  class Owner_gate;

  L4Re::Util::Object_registry *registry_;
  std::mutex lock_;
  std::list<ta_ns_entry> entries_;
  std::list<std::unique_ptr<Owner_gate>> gates_;
  uint32_t next_owner_ = 1;
  l4_cap_idx_t served_ = L4_INVALID_CAP;  // the image handed out last
};

// The one name space, made on first use; throws L4::Runtime_error when its
// server thread cannot be started.
Ta_name_space &get_ta_name_space();

// Opens the image of a TA (a built-in image from the boot modules, any
// other from the verifier) and enters it for owner. The dataspace, or the
// invalid capability (logged); a boot module that cannot be opened throws
// open_image_file's L4::Runtime_error.
l4_cap_idx_t open_ta_image(TEE_UUID const &uuid, uint32_t owner);

// The full name of the entry that holds ds; throws L4::Runtime_error -2
// "TA is not loaded yet" when there is none.
void ta_ns_lookup_name(l4_cap_idx_t ds, char out[kTaNsFullNameLen]);

}  // namespace ZtaLoader
