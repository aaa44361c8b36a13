// A report that asks for a core dump (option 0x2000) of a live process in
// the device sandbox: the package's archive holds PROCESS_COREDUMP beside
// the package's own entries, and gdb reads it against the program.
#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <device_sandbox/device_sandbox.h>
#include <gtest/gtest.h>

#include "archive_scramble.h"
#include "liboxd.h"
#include "oxd_sandbox_test_support.h"
#include "oxu_test_clients.h"
#include "package_test_support.h"

namespace {

using namespace oxd_sandbox;
using oxd_package_test::Shell;

constexpr char kSecret[] = "sandbox-core-pw";

std::string Stored(const std::string& plain) {
  char out[4096];
  encrypt_file_name(out, plain.c_str(), sizeof(out));
  return out;
}

TEST(OxdCoreDump, ReportWithCoreDumpOptionCarriesTheCore) {
  DeviceSandboxOptions options;
  options.properties = {{"persist.vendor.qrn.oxu.explevel", "4"},
                        {"ro.vendor.oxu.basic", "yes"},
                        {"ro.vendor.oxu.db_secret", kSecret},
                        {"ro.build.type", "eng"}};
  DeviceSandbox box(DeviceOptions(options));
  ASSERT_TRUE(box.ok()) << box.error();
  ASSERT_TRUE(box.Run({"mkdir", "-p", "/data/oxu_exp", "/data/local/tmp"}).exited_ok());
  ASSERT_GT(box.Start(DaemonArgv(OXU_OXD_PATH)), 0);
  ASSERT_TRUE(box.WaitForProperty("vendor.debug.qrn.oxu.status64", "free", kWait));

  // The victim, held in its signal handler; it prints "ready" once there.
  const std::string victim = std::string(OXU_TESTING_DIR) + "/oxu_core_victim";
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  pid_t pid = box.Start({victim, "/data/local/tmp/cut"}, -1, out[1]);
  close(out[1]);
  ASSERT_GT(pid, 0);
  char ready[6] = {};
  ASSERT_EQ(read(out[0], ready, sizeof(ready)), 6);
  close(out[0]);

  oxu_test::Report report{12, static_cast<uint32_t>(pid), 12, 0x2000, "", "", {}};
  oxu_test::ReportOutcome outcome;
  box.InNetworkNamespace(
      [&] { outcome = oxu_test::SendReport(oxu_get_ps_socket_server_name(-1), report); });
  ASSERT_TRUE(outcome.done.has_value());
  ASSERT_TRUE(box.WaitForLog("oxd_report_complete: OK find db slot", kWait)) << box.Log();
  EXPECT_TRUE(box.WaitForLog("start manual coredump", kWait));

  oxd_package_test::TempDir scratch;
  const std::string cls = oxu_get_class_name(12);
  const std::string archive = scratch / "archive.zip";
  ASSERT_EQ(Shell("cp '" + box.HostPath("/data/oxu_exp/db.00." + cls + "/db.00." + cls + ".dbg") +
                  "' '" + archive + "'")
                .first,
            0)
      << box.Log();
  modified_file_header(archive);
  auto [rc, listing] = Shell("unzip -t -P " + std::string(kSecret) + " '" + archive + "'");
  EXPECT_EQ(rc, 0) << listing;
  EXPECT_NE(listing.find(Stored("__exp_main.txt")), std::string::npos) << listing;
  const std::string core = scratch / "core";
  ASSERT_EQ(Shell("unzip -p -P " + std::string(kSecret) + " '" + archive + "' '" +
                  Stored("PROCESS_COREDUMP") + "' > '" + core + "'")
                .first,
            0);
  auto [gdb_rc, gdb] = Shell("gdb -nx -batch -ex 'thread apply all bt' '" + victim + "' '" +
                             core + "' </dev/null");
  EXPECT_NE(gdb.find("fault_here"), std::string::npos) << gdb;
}

}  // namespace
