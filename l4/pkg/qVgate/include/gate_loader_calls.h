// How many client messages the gate may have at the loader at once, which
// the loader keeps request handlers for. The gate's workers take messages
// in turn, one TA at most half of them; its spare workers take only a
// message whose TA has none in flight while every worker is held (by
// TAs that do not return), so such a TA is served in its ordinary time
// however many others hang, up to the spares.
#pragma once

enum : unsigned {
  GATE_WORKERS = 4,
  GATE_SPARE_WORKERS = 12,
  GATE_LOADER_CALLS = GATE_WORKERS + GATE_SPARE_WORKERS,
};
