// Capabilities found by name through the task's capability provider (the
// memory-allocator capability, which a host task answers for its hosted
// sub-tasks), kept for the life of the task.
#pragma once

#include <l4/sys/types.h>

namespace taskvm {

// Protocol label of the provider's get-capability request.
constexpr long kCapProviderProto = 0x6001;

// The cached selector, or one fetched from the provider and cached. 0 and
// *sel set; 1 when the provider has none (*sel invalid).
int named_cap_get(char const *name, l4_cap_idx_t *sel);

}  // namespace taskvm
