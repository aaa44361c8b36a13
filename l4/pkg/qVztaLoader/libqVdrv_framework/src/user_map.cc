// Mapping a buffer of the current session's client TA through its user-map
// dataspace, and unmapping it.
#include <l4/re/c/rm.h>
#include <l4/re/env.h>
#include <l4/sys/err.h>
#include <string.h>

#include "drv_priv.h"
#include "tee_ta_api.h"

namespace {

constexpr char kFile[] = "user_map.cc";
#define UMAP_ERR(fn, fmt, ...) DREL_ERR_AT(kFile, fn, fmt, ##__VA_ARGS__)

constexpr l4_uint64_t kPage = 0x1000;
constexpr unsigned long kAttachWritable = 0x320;
constexpr unsigned long kAttachReadOnly = 0x321;
constexpr l4_uint32_t kUserWritable = 0x02;

bool same_uuid(TEE_UUID const &a, TEE_UUID const &b) { return memcmp(&a, &b, sizeof(a)) == 0; }

// A client lends its memory for the commands it invokes itself: a command
// another caller invoked (the normal world, another TA) cannot reach it.
bool invoked_by_client(Driver_session const *s) {
  return same_uuid(tee_secure_info.uuid, s->client) || same_uuid(tee_secure_info.uuid, zta_uuid);
}

}  // namespace

extern "C" int drel_map_user_release(void **va, l4_uint32_t client_address, l4_uint32_t size,
                                     l4_uint32_t flags) {
  static char const fn[] = "drel_map_user_release";
  Driver_session *s = get_current_driver_session();
  if (!s) {
    UMAP_ERR(fn, "failed to get driver session\n");
    return -1;
  }
  l4_uint64_t base = client_address & ~(kPage - 1);
  l4_uint64_t end = (l4_uint64_t(client_address) + size + kPage - 1) & ~(kPage - 1);
  int r = 0;
  if (end > (l4_uint64_t(1) << 32) || end == base)
    r = -L4_ERANGE;  // past the client's 32-bit space, or nothing to map
  else if (!invoked_by_client(s))
    r = -L4_EPERM;
  void *at = nullptr;
  if (r == 0) {
    unsigned long attach = (flags == 0 || (flags & kUserWritable)) ? kAttachWritable : kAttachReadOnly;
    r = l4re_rm_attach(&at, end - base, attach, s->usermap_ds, base, 12);
  }
  if (r != 0) {
    UMAP_ERR(fn, "failed(%d) to map user buffer\n", r);
    return -1;
  }
  *va = static_cast<l4_uint8_t *>(at) + (client_address - base);
  return 0;
}

extern "C" int drel_unmap_user_release(void *va) {
  static char const fn[] = "drel_unmap_user_release";
  if (!get_current_driver_session()) {
    UMAP_ERR(fn, "failed to get driver session\n");
    return -1;
  }
  l4_addr_t page = reinterpret_cast<l4_addr_t>(va) & ~l4_addr_t(kPage - 1);
  int r = l4re_rm_detach_srv(page, 1, nullptr, L4RE_RM_DETACH_OVERLAP, L4RE_THIS_TASK_CAP);
  if (r < 0) {
    UMAP_ERR(fn, "failed(%d) to unmap user buffer\n", r);
    return -1;
  }
  return 0;
}
