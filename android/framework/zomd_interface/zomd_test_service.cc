// zomd_test_service [--instance NAME] --ready-fd N: serves the fake IZomd
// and writes "ready\n" to N once it is registered.
#include <string.h>
#include <unistd.h>

#include <string>

#include <hidl/HidlTransportSupport.h>

#include "fake_zomd.h"

int main(int argc, char** argv) {
  std::string instance = "default";
  int ready_fd = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--instance") == 0) instance = argv[i + 1];
    if (strcmp(argv[i], "--ready-fd") == 0) ready_fd = atoi(argv[i + 1]);
  }
  android::hardware::configureRpcThreadpool(4, true);
  android::sp<qv_zomd_test::FakeZomd> service = new qv_zomd_test::FakeZomd;
  if (service->registerAsService(instance) != android::OK) return 1;
  if (ready_fd >= 0) {
    (void)!write(ready_fd, "ready\n", 6);
    close(ready_fd);
  }
  android::hardware::joinRpcThreadpool();
  return 0;
}
