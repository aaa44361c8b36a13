#include "vendor_service.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <android-base/properties.h>
#include <android/log.h>
#include <cutils/native_handle.h>
#include <hidl/HidlSupport.h>
#include <vendor/korvanel/hardware/oxu/1.1/IOxu.h>

#include "oxd_log.h"

using android::sp;
using android::hardware::hidl_handle;
using vendor::korvanel::hardware::oxu::V1_1::IOxu;

namespace {

constexpr char kModemVersionProperty[] = "vendor.debug.qrn.oxuv.modem.version";
constexpr size_t kAssignmentMax = 127;

// Replaced by a fresh look-up at every call, so a restarted service is found.
sp<IOxu> g_oxu_service;

sp<IOxu> LookUp() {
  g_oxu_service = IOxu::getService("OXU", false);
  return g_oxu_service;
}

// The copy's three lines are written whatever the log gate says.
#define HANG_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, "OXU_OXD", __VA_ARGS__)

}  // namespace

int send_service(const std::string& text) {
  sp<IOxu> service = LookUp();
  if (service == nullptr) {
    OXD_LOGE("send_service: no vendor service for '%s'", text.c_str());
    return -1;
  }
  auto result = service->sendCommand(text);
  if (!result.isOk()) {
    OXD_LOGE("send_service: '%s' not delivered: %s", text.c_str(), result.description().c_str());
    return -1;
  }
  return 0;
}

int hangCopyData(const char* source, const char* destination) {
  sp<IOxu> service = LookUp();
  if (service == nullptr) {
    HANG_LOGE("hang:invalid oxuHidlService");
    return -1;
  }
  // No link is followed and nothing but a regular file is handed over.
  int fd = open(source, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    HANG_LOGE("hang:invalid origin_fd: %d\n", fd);
    return -1;
  }
  native_handle_t* handle = native_handle_create(1, 0);
  if (handle == nullptr) {
    close(fd);
    return -1;
  }
  handle->data[0] = fd;
  auto result = service->copyToVendor(hidl_handle(handle), destination);
  // Closes the descriptor once and frees the handle.
  native_handle_close(handle);
  native_handle_delete(handle);
  if (!result.isOk()) {
    HANG_LOGE("hang:hangcopy hidl error\n");
    return -1;
  }
  return 0;
}

void oxd_set_vendor_prop(const char* name) {
  if (name == nullptr || strncmp(name, "gsm.version.baseband", 20) != 0) return;
  const std::string published = android::base::GetProperty(kModemVersionProperty, "null");
  if (published.compare(0, 4, "null") != 0) return;
  const std::string value = android::base::GetProperty(name, "null");
  std::string text = std::string(kModemVersionProperty) + "=" + value;
  if (text.size() > kAssignmentMax) text.resize(kAssignmentMax);
  // The vendor side stores an unset baseband as "null" too: an assignment
  // it already took is not sent again, a changed one is.
  static std::string delivered;
  if (text == delivered) return;
  if (send_service(text) != 0) return;
  delivered = text;
  OXD_LOGI("%s: set vendor property '%s' successfully", "oxd_set_vendor_prop", text.c_str());
}

void oxu_callback_to_client() {
  OXD_LOGI("%s: oxu callback to client", "oxu_callback_to_client");
  send_service("informOxuStatus");
}
