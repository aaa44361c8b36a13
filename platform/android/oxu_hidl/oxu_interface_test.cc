// The IOxu client code against the service double in another process: a
// command arrives as sent, a file handed over as a descriptor is copied
// whole, and a dead service shows as a transport error on copyToVendor.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include <hidl/HidlTransportSupport.h>
#include <vendor/korvanel/hardware/oxu/1.1/IOxu.h>

#include "hidl_test_support.h"

namespace {

using android::sp;
using android::hardware::hidl_handle;
using android::hardware::Return;
using vendor::korvanel::hardware::oxu::V1_1::IOxu;

class OxuClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(manager_.ok());
    char folder[] = "/tmp/oxu_interface_test.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    root_ = folder;
    service_ = qv_hidl_test::StartReadyProgram({OXU_SERVICE_PATH, root_});
    ASSERT_GT(service_, 0);
    oxu_ = IOxu::getService("OXU", false);
    ASSERT_NE(oxu_, nullptr);
  }
  void TearDown() override {
    qv_hidl_test::KillAndWait(service_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // A native handle of one descriptor and no integers, as the daemon makes.
  static hidl_handle OneFd(int fd) {
    native_handle_t* handle = native_handle_create(1, 0);
    handle->data[0] = fd;
    hidl_handle owned;
    owned.setTo(handle, true);
    return owned;
  }

  qv_hidl_test::ServiceManagerProcess manager_{SERVICE_MANAGER_PATH};
  std::string root_;
  pid_t service_ = -1;
  sp<IOxu> oxu_;
};

TEST_F(OxuClient, CommandsAndCopies) {
  ASSERT_TRUE(oxu_->sendCommand("persist.vendor.oxuv.anr_dump=0").isOk());
  ASSERT_TRUE(oxu_->sendCommand("informOxuStatus").isOk());

  std::string content(300000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  const std::string source = root_ + "/source.bin";
  ASSERT_TRUE(android::base::WriteStringToFile(content, source));
  android::base::unique_fd fd(open(source.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(oxu_->copyToVendor(OneFd(fd.release()), "/copied.bin").isOk());
  std::string command = "cmp '" + source + "' '" + root_ + "/copied.bin'";
  EXPECT_EQ(system(command.c_str()), 0);

  // A path that climbs out is the service's to refuse; the call itself works.
  android::base::unique_fd again(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(oxu_->copyToVendor(OneFd(again.release()), "/../escape.bin").isOk());

  std::string log;
  ASSERT_TRUE(android::base::ReadFileToString(root_ + "/commands.log", &log));
  EXPECT_EQ(log,
            "persist.vendor.oxuv.anr_dump=0\ninformOxuStatus\ncopy /copied.bin\n"
            "copy /../escape.bin failed\n");
}

TEST_F(OxuClient, DeadServiceIsATransportError) {
  qv_hidl_test::KillAndWait(service_);
  service_ = -1;
  android::base::unique_fd fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
  Return<void> copied = oxu_->copyToVendor(OneFd(fd.release()), "/x");
  EXPECT_FALSE(copied.isOk());
  EXPECT_FALSE(oxu_->sendCommand("informOxuStatus").isOk());
}

}  // namespace
