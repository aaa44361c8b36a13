/*
 * Builds the attribute word bit by bit from the caller's flags, so unknown flags are dropped. The
 * list decides the rest: flags 0xFF give 0x46 for Ns, 0x86 for Secure and 0xC6 for Drm.
 */
#include "mm_attr.h"

#include <memory_client_protocol.h>
#include <qv_pf_mm.h>

namespace worldmem {

l4_uint32_t mm_attr(List list, l4_uint32_t flags) {
  l4_uint32_t a = 0;
  if (flags & QV_PF_MM_WRITABLE) a |= MEMORY_CLIENT_ATTR_WRITE;
  if (flags & QV_PF_MM_CACHED) a |= MEMORY_CLIENT_ATTR_CACHED;
  switch (list) {
    case List::Ns:
      a |= MEMORY_CLIENT_ATTR_NS;  // always the normal world's memory
      break;
    case List::Secure:
      if (flags & QV_PF_MM_SECURE_IO) a |= MEMORY_CLIENT_ATTR_SECURE_IO;
      break;
    case List::Drm:
      if (flags & QV_PF_MM_SECURE_IO) a |= MEMORY_CLIENT_ATTR_SECURE_IO;
      if (flags & QV_PF_MM_DRM) a |= MEMORY_CLIENT_ATTR_NS;
      break;
  }
  return a;
}

}  // namespace worldmem
