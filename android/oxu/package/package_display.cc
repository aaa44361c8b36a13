/*
 * Sends colours, text and clean requests to the display driver and shows failed packages there.
 * PackageDisplay opens its own node and keeps the shared driver_fd as a fallback; callers check
 * usable() before they send a request.
 */
#include "package_display.h"

#include <string.h>

#include "exception_driver.h"
#include "oxd_log.h"
#include "oxd_settings.h"

PackageDisplay::PackageDisplay() : fallback_(g_oxd_setting.driver_fd) {
  own_ = oxd_driver_open(kOxdDriverNode2);
  if (own_ < 0) {
    OXD_LOGE("open oxdrs failed, %s\n", strerror(errno));
    if (fallback_ < 0) OXD_LOGE("open DAL failed (%s)\n", strerror(errno));
  }
}

// Strict refuses a fallback of 0: with no node of its own and driver_fd 0, notify_ok goes on while
// notify_fail and dal_ui_clean stop.
bool PackageDisplay::usable(bool strict) const {
  if (own_ >= 0) return true;
  return strict ? fallback_ > 0 : fallback_ >= 0;
}

int PackageDisplay::SetColors(uint32_t first, uint32_t second, uint32_t third) {
  uint32_t colors[3] = {first, second, third};
  return oxd_driver_request(fd(), kDisplaySetColorRequest, colors, sizeof(colors));
}

int PackageDisplay::Show(const std::string& text) {
  // The whole buffer goes to the driver, so it is zeroed first to keep stray stack bytes out;
  // longer text is cut.
  char buffer[kDisplayTextSize] = {};
  snprintf(buffer, sizeof(buffer), "%s", text.c_str());
  return oxd_driver_request(fd(), kDisplayShowRequest, buffer, sizeof(buffer));
}

int PackageDisplay::Clean() { return oxd_driver_request(fd(), kDisplayCleanRequest, nullptr, 0); }

void notify_fail(const db_fail_record& fail) {
  PackageDisplay display;
  if (!display.usable(true)) return;
  if (g_oxd_setting.dal_enable != 1) return;
  char text[kDisplayTextSize];
  snprintf(text, sizeof(text), " collect DB failed: %d(%s)-%d \n", fail.code,
           fail.text != nullptr ? fail.text : "", fail.error);
  OXD_LOGE(" collect DB failed: line:%d, info:%s, errno=%d \n", fail.code,
           fail.text != nullptr ? fail.text : "", fail.error);
  if (display.Show(text) < 0) OXD_LOGE("ERROR: show ioctl failed(%s).\n", strerror(errno));
}

int dal_ui_clean() {
  PackageDisplay display;
  if (!display.usable(true)) return -1;
  if (display.Clean() < 0) {
    OXD_LOGE("%s: clean DAL failed", "dal_ui_clean");
    return -1;
  }
  return 0;
}
