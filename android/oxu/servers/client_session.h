// What one reporting client may cost the worker that serves it. The whole
// dialogue ends at a deadline however the client paces its bytes (each
// read also has its own stall limit), and the files the client names are
// copied up to a bound per file and per package. One worker serves one
// client, so the session is the worker's.
//
// Settings (read when the session begins):
//   "persist.vendor.qrn.oxu.client.deadline_s"      whole dialogue, default 60
//   "persist.vendor.qrn.oxu.client.file_max_mb"     one named file, default 16
//   "persist.vendor.qrn.oxu.client.package_max_mb"  all named files, default 32
#ifndef OXU_CLIENT_SESSION_H_
#define OXU_CLIENT_SESSION_H_

#include <cstdint>

struct ClientLimits {
  int64_t deadline_ms = 60 * 1000;
  uint64_t file_max = 16ull << 20;
  uint64_t package_max = 32ull << 20;
};

// The limits the settings give.
ClientLimits oxd_client_limits();

// Starts the session: the deadline runs from now and nothing is copied yet.
// A session not begun explicitly begins with the settings' limits at its
// first use.
void oxd_client_session_begin(const ClientLimits& limits);

// Milliseconds a wait on the client may take: cap_ms, or less when the
// deadline is nearer; 0 once it has passed.
int oxd_client_wait_ms(int cap_ms);
bool oxd_client_deadline_passed();

// Bytes one more named file may add: the per-file bound or what is left of
// the package's, whichever is smaller.
uint64_t oxd_client_file_allowance();
// Counts bytes copied from named files against the package's bound.
void oxd_client_charge(uint64_t bytes);

#endif  // OXU_CLIENT_SESSION_H_
