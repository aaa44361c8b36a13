// The start-up handshake with the init task: goon messages to
// "ned_goon_signal", words relayed through TZ_msg, and the two one-shot
// signals between the main thread and the worker running command 0x42.
#pragma once

namespace gate {

enum { kPhaseCoreTee = 0, kPhaseCoreServices = 1 };

// 0 at the end marker; -1 without "ned_goon_signal" or for an unexpected
// word (phase 1); -2 for an IPC failure or time-out (phase 1). Phase 0
// first waits for command 0x42 and repeats its turns until 0x55AA.
int start_core_service(int phase);

}  // namespace gate
