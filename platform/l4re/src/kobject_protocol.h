// The kernel-object protocol (-10) as the objects of this layer answer it.
#pragma once

#include <l4/sys/types.h>
#include <l4/sys/utcb.h>

namespace l4host {

// Operation 0, the reference-count decrement (see README.md): the reply.
l4_msgtag_t dec_refcnt_reply(l4_msgtag_t tag, l4_utcb_t *u);

}  // namespace l4host
