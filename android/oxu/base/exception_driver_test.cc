/*
 * Drives the host form of the driver seam under one temporary node root: requests are logged and
 * compared byte for byte, then marker files and finally an unset root make requests and opens
 * fail.
 */
#include "exception_driver.h"

#include <cstdlib>
#include <string>

#include <android-base/file.h>
#include <gtest/gtest.h>

#include "liboxd.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::string text;
  android::base::ReadFileToString(path, &text);
  return text;
}

TEST(ExceptionDriver, RequestsAreRecordedAndCanBeMadeToFail) {
  char root[] = "/tmp/oxd_nodes_XXXXXX";
  ASSERT_NE(mkdtemp(root), nullptr);
  setenv("OXD_NODE_ROOT", root, 1);
  std::string base(root);

  android::base::unique_fd oxd0 = oxd_driver_open(kOxdDriverNode);
  ASSERT_GE(oxd0, 0);
  int32_t mode = 4;
  EXPECT_EQ(oxd_driver_request(oxd0.get(), 0x80047006, &mode, sizeof(mode)), 0);
  android::base::unique_fd monitor = oxd_driver_open(kRtMonitorNode);
  ASSERT_GE(monitor, 0);
  EXPECT_EQ(oxd_driver_request_value(monitor.get(), 0x8004700a, 0x1234), 0);
  // Arguments are logged in memory order: on a little-endian machine the 32-bit 4 reads 04000000,
  // and 0x1234 fills the eight bytes of an unsigned long.
  EXPECT_EQ(ReadFile(base + "/dev/oxd_requests.log"),
            "/dev/oxd0 0x80047006 04000000\n"
            "/dev/RT_Monitor 0x8004700a 3412000000000000\n");

  ASSERT_EQ(fop_file_write_string((base + "/dev/oxd0.fail").c_str(), ""), 0);
  errno = 0;
  EXPECT_EQ(oxd_driver_request(oxd0.get(), 0x8004700f, &mode, sizeof(mode)), -1);
  EXPECT_EQ(errno, EIO);

  ASSERT_EQ(fop_file_write_string((base + "/dev/oxd2.absent").c_str(), ""), 0);
  EXPECT_LT(oxd_driver_open(kOxdDriverNode2).get(), 0);
  EXPECT_LT(oxd_driver_open("/etc/passwd").get(), 0);

  unsetenv("OXD_NODE_ROOT");
  EXPECT_LT(oxd_driver_open(kOxdDriverNode).get(), 0);
  // The descriptor is still open, but without a root it can't be traced to a node.
  EXPECT_EQ(oxd_driver_request(oxd0.get(), 0x80047006, &mode, sizeof(mode)), -1);
  dop_delete_dir(root);
}

}  // namespace
