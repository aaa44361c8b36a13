/*
 * Matches a module name against a fixed list by substring, so "zygote64" or a versioned composer
 * service counts as critical; upper and lower case must agree.
 */
#include "critical_module.h"

#include <cstring>

bool oxd_is_critical_module(const char* module) {
  static constexpr const char* kCritical[] = {
      "system_server",
      "surfaceflinger",
      "zygote",
      "mediaserver",
      "netd",
      "system/bin/vr_hwc",
      "system/bin/servicemanager",
      "android.hardware.graphics.composer@",
      "android.hardware.graphics.allocator@2.0-service",
  };
  for (const char* name : kCritical) {
    if (strstr(module, name) != nullptr) return true;
  }
  return false;
}
