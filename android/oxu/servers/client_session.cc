/*
 * Holds one process-wide budget of time and bytes for the client being served. The accessors reach
 * it through Current(), which begins the session at first use, so the deadline starts then unless
 * oxd_client_session_begin() ran earlier. A copier asks for the allowance, copies, then charges
 * what it read, which shrinks the next allowance.
 */
#include "client_session.h"

#include <algorithm>
#include <chrono>

#include "oxd_log.h"
#include "oxd_property.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Session {
  bool begun = false;
  ClientLimits limits;
  Clock::time_point deadline;
  uint64_t copied = 0;
  bool expiry_logged = false;
};

Session g_session;

Session& Current() {
  if (!g_session.begun) oxd_client_session_begin(oxd_client_limits());
  return g_session;
}

uint64_t Megabytes(const char* property, uint64_t fallback) {
  // Zero is accepted and allows no bytes; a missing or negative value keeps the fallback. Widening
  // before the shift keeps 4096 from overflowing: it gives 4294967296.
  std::optional<int> value = oxd_property_int(property);
  return value && *value >= 0 ? static_cast<uint64_t>(*value) << 20 : fallback;
}

}  // namespace

ClientLimits oxd_client_limits() {
  ClientLimits limits;
  std::optional<int> seconds = oxd_property_int("persist.vendor.qrn.oxu.client.deadline_s");
  if (seconds && *seconds > 0) limits.deadline_ms = static_cast<int64_t>(*seconds) * 1000;
  limits.file_max = Megabytes("persist.vendor.qrn.oxu.client.file_max_mb", limits.file_max);
  limits.package_max =
      Megabytes("persist.vendor.qrn.oxu.client.package_max_mb", limits.package_max);
  return limits;
}

void oxd_client_session_begin(const ClientLimits& limits) {
  g_session.begun = true;
  g_session.limits = limits;
  g_session.deadline = Clock::now() + std::chrono::milliseconds(limits.deadline_ms);
  g_session.copied = 0;
  g_session.expiry_logged = false;
}

int oxd_client_wait_ms(int cap_ms) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Current().deadline -
                                                                    Clock::now());
  // Less than a millisecond left already truncates to 0.
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<int64_t>(cap_ms, left.count()));
}

bool oxd_client_deadline_passed() {
  Session& session = Current();
  if (Clock::now() < session.deadline) return false;
  if (!session.expiry_logged) {
    OXD_LOGW("%s: the client's time is up", "oxd_client_session");
    session.expiry_logged = true;
  }
  return true;
}

uint64_t oxd_client_file_allowance() {
  const Session& session = Current();
  // Charges are not capped, so the subtraction is guarded against wrapping. With 30 MB of 32
  // copied and a 16 MB file bound, 2 MB remain.
  uint64_t left =
      session.copied < session.limits.package_max ? session.limits.package_max - session.copied : 0;
  return std::min(session.limits.file_max, left);
}

void oxd_client_charge(uint64_t bytes) { Current().copied += bytes; }
