// TA-to-TA bridges: a path that one running TA (the source) opened to
// another (the target). A bridge keeps its target running; it goes when it
// is closed, when its source's instance goes, or once its source no longer
// serves (its task died or was ended): a dead TA calls nobody, and its
// bridges must not keep its targets, nor, in a cycle of TAs holding
// sessions to each other, itself.
#pragma once

#include <stdint.h>

#include <vector>

#include "zta_instance.h"

namespace ZtaMgmt {

// Bridges one TA may hold at once: a TA keeps one per TA it calls, so this
// is far above what a TA needs and bounds what a TA that opens bridges
// without end costs the loader.
constexpr size_t kMaxBridgesPerTa = 64;

// The bridge's identifier (a handle, never 0), or 0 when none is left or
// source holds kMaxBridgesPerTa already.
uint32_t open_bridge(qVzta const *source, Instance_ref target);
// The bridges source holds now.
size_t bridges_from(qVzta const *source);
// False for an identifier that is unknown or not one of source's. Closing
// drops the target's reference, which may stop the target.
bool close_bridge(uint32_t id, qVzta const *source);
// Drops every bridge that source opened (its instance is going, or its TA
// no longer serves).
void drop_bridges_from(qVzta const *source);
// Drops the bridges of every source that no longer serves. A thread started
// with the first bridge does this every kDeadSourceLookMs.
void drop_bridges_of_the_dead();
constexpr unsigned kDeadSourceLookMs = 200;
// 1 when the target of source's bridge id has ended (waiting about a
// second for an end that a failed call announced), 0 while it runs, -1 for
// a bridge that is unknown or not source's.
int bridge_target_ended(uint32_t id, qVzta const *source);
// The target of source's bridge id, or none for a bridge that is unknown
// or not source's.
Instance_ref bridge_target(uint32_t id, qVzta const *source);
// The TAs source holds bridges to, each once.
std::vector<Instance_ref> bridge_targets(qVzta const *source);
// Whether source (null: any TA) holds a bridge to target.
bool bridged(qVzta const *source, qVzta const *target);
size_t bridge_count();

}  // namespace ZtaMgmt
