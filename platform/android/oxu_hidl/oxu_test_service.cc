// oxu_test_service ROOT (--ready-fd N | --ready-file FILE) [--set-properties]:
// a double of the vendor exception service, registered as IOxu "OXU".
// Commands are appended to ROOT/commands.log, one a line; with
// --set-properties a command "name=value" also sets that property in the
// property store, as the vendor service does; copyToVendor copies the handed file
// (from its start) to ROOT + path (an absolute path without "." or ".."
// parts; no link is followed) and notes "copy PATH" or "copy PATH failed"
// in ROOT/commands.log. Says "ready\n" once registered.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <sys/system_properties.h>
#include <hidl/HidlTransportSupport.h>
#include <vendor/korvanel/hardware/oxu/1.1/IOxu.h>

namespace {

using android::base::unique_fd;
using android::hardware::hidl_handle;
using android::hardware::hidl_string;
using android::hardware::Return;
using android::hardware::Void;

class FakeOxu : public vendor::korvanel::hardware::oxu::V1_1::IOxu {
 public:
  FakeOxu(std::string root, bool setProperties)
      : mRoot(std::move(root)), mSetProperties(setProperties) {}

  Return<void> sendCommand(const hidl_string& command) override {
    note(command);
    const std::string text = command;
    const size_t equals = text.find('=');
    if (mSetProperties && equals != std::string::npos && equals > 0) {
      // The store refuses names that are not property names.
      __system_property_set(text.substr(0, equals).c_str(), text.substr(equals + 1).c_str());
    }
    return Void();
  }

  Return<void> copyToVendor(const hidl_handle& fd, const hidl_string& path) override {
    const std::string target = path;
    note("copy " + target + (copy(fd, target) ? "" : " failed"));
    return Void();
  }

 private:
  bool copy(const hidl_handle& fd, const std::string& path) {
    const native_handle_t* handle = fd.getNativeHandle();
    if (handle == nullptr || handle->numFds != 1 || path.empty() || path[0] != '/' ||
        path.find("/./") != std::string::npos || path.find("/../") != std::string::npos ||
        (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0)) {
      return false;
    }
    unique_fd out(open((mRoot + path).c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out < 0) return false;
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
      ssize_t n = pread(handle->data[0], buffer, sizeof(buffer), offset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) return true;
      if (!android::base::WriteFully(out, buffer, static_cast<size_t>(n))) return false;
      offset += n;
    }
  }

  void note(const std::string& line) {
    std::lock_guard<std::mutex> lock(mLock);
    unique_fd log(open((mRoot + "/commands.log").c_str(),
                       O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (log >= 0) android::base::WriteStringToFd(line + "\n", log);
  }

  const std::string mRoot;
  const bool mSetProperties;
  std::mutex mLock;
};

}  // namespace

int main(int argc, char** argv) {
  const bool setProperties = argc == 5 && strcmp(argv[4], "--set-properties") == 0;
  if ((argc != 4 && !setProperties) ||
      (strcmp(argv[2], "--ready-fd") != 0 && strcmp(argv[2], "--ready-file") != 0)) {
    fprintf(stderr,
            "usage: oxu_test_service ROOT (--ready-fd N | --ready-file FILE) [--set-properties]\n");
    return 2;
  }
  android::hardware::configureRpcThreadpool(4, true);
  android::sp<FakeOxu> service = new FakeOxu(argv[1], setProperties);
  if (service->registerAsService("OXU") != android::OK) return 1;
  if (strcmp(argv[2], "--ready-fd") == 0) {
    int fd = atoi(argv[3]);
    (void)!write(fd, "ready\n", 6);
    close(fd);
  } else {
    const std::string ready = argv[3];
    if (!android::base::WriteStringToFile("ready\n", ready + ".tmp") ||
        rename((ready + ".tmp").c_str(), ready.c_str()) != 0) {
      return 1;
    }
  }
  android::hardware::joinRpcThreadpool();
  return 0;
}
