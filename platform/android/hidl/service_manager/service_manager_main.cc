// hidl_service_manager [--ready-fd N | --ready-file FILE]: serves the HIDL
// service registry at the abstract socket named by QV_HWSERVICEMANAGER
// ("hwservicemanager"); once it accepts calls it writes "ready\n" to
// descriptor N, or to FILE (whole, by rename).
#define LOG_TAG "hidl_service_manager"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <android-base/file.h>
#include <android/hidl/manager/1.0/BnHwServiceManager.h>
#include <hidl/HidlTransportSupport.h>
#include <hwbinder/ProcessState.h>
#include <log/log.h>

#include "service_manager.h"


// Parses the options, claims the endpoint, publishes the registry stub as the context object,
// starts the thread pool, reports readiness and then gives the main thread to the pool as well.
// The order matters: a client waiting for the ready mark may call at once, so the stub and the
// threads come first. A bad command line exits with 2, a failed set-up step with 1.
int main(int argc, char** argv) {
  int ready_fd = -1;
  std::string ready_file;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--ready-fd") == 0 && i + 1 < argc) {
      char* end = nullptr;
      long fd = strtol(argv[++i], &end, 10);
      // An empty value leaves end at its start and "3x" leaves it at the x, so both are refused. A
      // number too big for long comes back as LONG_MAX and fails the range check.
      if (end == argv[i] || *end != '\0' || fd < 0 || fd > 65535) {
        fprintf(stderr, "hidl_service_manager: bad --ready-fd\n");
        return 2;
      }
      ready_fd = static_cast<int>(fd);
    } else if (strcmp(argv[i], "--ready-file") == 0 && i + 1 < argc) {
      ready_file = argv[++i];
    } else {
      fprintf(stderr, "usage: hidl_service_manager [--ready-fd N | --ready-file FILE]\n");
      return 2;
    }
  }
  using android::hardware::ProcessState;
  const std::string endpoint = android::hardware::serviceManagerEndpoint();
  if (!ProcessState::initWithEndpointName(endpoint)) {
    ALOGE("cannot serve as %s", endpoint.c_str());
    return 1;
  }
  android::sp<qv_hidl::ServiceManager> manager = new qv_hidl::ServiceManager;
  android::sp<android::hardware::BHwBinder> stub =
      new android::hidl::manager::V1_0::BnHwServiceManager(manager);
  ProcessState::self()->setContextObject(stub);
  ProcessState::self()->startThreadPool();
  ALOGI("serving as %s", endpoint.c_str());
  if (ready_fd >= 0) {
    (void)!write(ready_fd, "ready\n", 6);
    close(ready_fd);
  }
  // The temporary name is beside the target because rename is atomic only within one file system.
  if (!ready_file.empty() &&
      (!android::base::WriteStringToFile("ready\n", ready_file + ".tmp") ||
       rename((ready_file + ".tmp").c_str(), ready_file.c_str()) != 0)) {
    ALOGE("cannot write %s", ready_file.c_str());
    return 1;
  }
  ProcessState::self()->joinThreadPool();
  return 0;
}
