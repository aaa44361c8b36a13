// The logging gate. Status and route start from the properties
// "persist.vendor.oxu.log.status" (default 1) and "persist.vendor.oxu.log.route"
// (default 1) the first time they are asked, and are then kept per process.
#include <atomic>
#include <cstdlib>

#include "liboxd.h"
#include "liboxd_priv.h"

namespace {

constexpr int kUnset = -1000;
std::atomic<int> g_status{kUnset};
std::atomic<int> g_route{kUnset};

int Load(std::atomic<int>& slot, const char* key) {
  int value = slot.load();
  if (value != kUnset) return value;
  value = std::atoi(liboxd::Property(key, "1").c_str());
  int expected = kUnset;
  slot.compare_exchange_strong(expected, value);
  return slot.load();
}

}  // namespace

extern "C" int get_oxu_log_status(void) {
  return Load(g_status, "persist.vendor.oxu.log.status") == 1 ? 1 : 0;
}

extern "C" int oxu_log_route(void) { return Load(g_route, "persist.vendor.oxu.log.route"); }

extern "C" void set_oxu_log_status(int status) { g_status.store(status); }

extern "C" void set_oxu_log_route(int route) { g_route.store(route); }
