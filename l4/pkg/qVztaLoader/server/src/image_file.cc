/*
 * Resolves a path in two steps: the part before the first slash is looked up among the loader's
 * initial capabilities, and what follows is queried from that capability into a newly allocated
 * slot.
 */
#include "image_file.h"

#include <l4/cxx/exceptions>
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/re/namespace.h>
#include <string.h>

namespace ZtaLoader {
namespace {
// About an hour (858 * 2^22 us), the longest a query may take.
l4_timeout_t query_timeout() { return l4_timeout(L4_IPC_TIMEOUT_NEVER, l4_timeout_rel(858, 22)); }
}  // namespace

l4_cap_idx_t open_image_file(char const *path) {
  char const *slash = strchr(path, '/');
  size_t first_len = slash ? size_t(slash - path) : strlen(path);
  // One zeroed byte more than the copy can fill keeps the name terminated.
  char first[L4RE_ENV_CAP_NAME_LEN + 1] = {};
  // Names are compared over at most 16 characters.
  memcpy(first, path, first_len < size_t(L4RE_ENV_CAP_NAME_LEN) ? first_len : size_t(L4RE_ENV_CAP_NAME_LEN));
  l4re_env_cap_entry_t const *e = l4re_env_get_cap_e(first, l4re_env());
  if (!e || l4_is_invalid_cap(e->cap)) throw L4::Runtime_error(-L4_ENOENT, path);
  // For "rom" or "rom/" the initial capability itself is returned and no slot is allocated.
  if (!slash || !slash[1]) return e->cap;

  l4_cap_idx_t slot = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(slot)) throw L4::Runtime_error(-L4_ENOMEM, path);
  char const *rest = slash + 1;
  long r = l4re_ns_query(e->cap, rest, unsigned(strlen(rest)), slot, query_timeout());
  if (r != 0) {
    // Without this each failed query would lose a slot.
    l4re_util_cap_free(slot);
    throw L4::Runtime_error(r, path);
  }
  return slot;
}

}  // namespace ZtaLoader
