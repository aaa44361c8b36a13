// TA-to-TA bridges: a path that one running TA (the source) opened to
// another (the target). A bridge keeps its target running; it goes when it
// is closed or when its source's instance goes.
#pragma once

#include <stdint.h>

#include "zta_instance.h"

namespace ZtaMgmt {

// The bridge's identifier (a handle, never 0), or 0 when none is left.
uint32_t open_bridge(qVzta const *source, Instance_ref target);
// False for an unknown identifier. Closing drops the target's reference,
// which may stop the target.
bool close_bridge(uint32_t id);
// Drops every bridge that source opened (its instance is going).
void drop_bridges_from(qVzta const *source);
size_t bridge_count();

}  // namespace ZtaMgmt
