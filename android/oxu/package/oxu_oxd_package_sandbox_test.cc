// Reports and broadcasts end as real packages: a slot folder under the
// exception root with the scrambled, password-protected archive, its
// summary line and the history line, read back with unzip.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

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
using oxd_package_test::Stored;

constexpr char kSecret[] = "sandbox-setting-pw";

class OxdPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    DeviceSandboxOptions options;
    options.properties = {{"persist.vendor.qrn.oxu.explevel", "4"},
                          {"ro.vendor.oxu.basic", "yes"},
                          {"ro.vendor.oxu.db_secret", kSecret}};
    if (DecryptedAtStart()) {
      box_.emplace(DeviceOptions(options));
    } else {
      // Booted, its data partition decrypted later (vold.decrypt unset).
      options.properties.insert(options.properties.begin(),
                                {{"ro.crypto.state", "encrypted"}, {"sys.boot_completed", "1"}});
      box_.emplace(options);
    }
    ASSERT_TRUE(box_->ok()) << box_->error();
    ASSERT_TRUE(box_->Run({"mkdir", "-p", "/data/oxu_exp"}).exited_ok());
    LeaveFromEarlierRun();
    ASSERT_FALSE(HasFatalFailure());
    daemon_ = box_->Start(DaemonArgv(Daemon()));
    ASSERT_GT(daemon_, 0);
    ASSERT_TRUE(box_->WaitForProperty("vendor.debug.qrn.oxu.status64", "free", kWait));
    char tmpl[] = "/tmp/oxu_pkg_e2e_XXXXXX";
    scratch_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::system(("rm -rf '" + scratch_ + "'").c_str()); }
  // What an earlier run left under the exception root.
  virtual void LeaveFromEarlierRun() {}
  virtual bool DecryptedAtStart() const { return true; }
  virtual const char* Daemon() const { return OXU_OXD_PATH; }
  // A fatal report, packaged in the first fatal slot.
  void SendFatalReportAndSeeItPackaged() {
    ASSERT_TRUE(SendFatalReport().done.has_value());
    SeeFatalReportPackaged();
  }
  oxu_test::ReportOutcome SendFatalReport() {
    oxu_test::Report report{11, 77, 4, 0, "com.example.fatal", "java.lang.Error at Foo", {}};
    oxu_test::ReportOutcome outcome;
    box_->InNetworkNamespace(
        [&] { outcome = oxu_test::SendReport(oxu_get_ps_socket_server_name(-1), report); });
    return outcome;
  }
  void SeeFatalReportPackaged() {
    const std::string slot = std::string("/data/oxu_exp/db.fatal.00.") + oxu_get_class_name(4);
    ASSERT_TRUE(box_->WaitForProperty("vendor.debug.qrn.oxu.db", "4:" + slot, kWait)) << box_->Log();
    std::string archive = PlainArchive(slot + "/db.fatal.00." + oxu_get_class_name(4) + ".dbg");
    auto [rc, out] = Shell("unzip -t -P " + std::string(kSecret) + " '" + archive + "'");
    EXPECT_EQ(rc, 0) << out;
  }

  std::string Read(const std::string& inside) {
    std::string text;
    box_->ReadFile(inside, &text);
    return text;
  }
  // A plain copy of a package archive: the scramble undone.
  std::string PlainArchive(const std::string& inside) {
    std::string copy = scratch_ + "/archive.zip";
    EXPECT_EQ(Shell("cp '" + box_->HostPath(inside) + "' '" + copy + "'").first, 0);
    EXPECT_NE(Shell("unzip -t -P " + std::string(kSecret) + " '" + copy + "'").first, 0)
        << "a stored package is not a plain zip file";
    modified_file_header(copy);
    return copy;
  }

  std::optional<DeviceSandbox> box_;
  pid_t daemon_ = -1;
  std::string scratch_;
};

TEST_F(OxdPackage, ReportBecomesArchivedPackageInASlot) {
  oxu_test::Report report{12, 4321, 4, 0, "com.example.app", "", {}};
  report.answers = {{2, "java.lang.IllegalStateException"},
                    {3, "com.example.app"},
                    {4, "com.example.app,v2\n"},
                    {5, "at Foo.bar(Foo.java:1)"}};
  oxu_test::ReportOutcome outcome;
  box_->InNetworkNamespace(
      [&] { outcome = oxu_test::SendReport(oxu_get_ps_socket_server_name(-1), report); });
  ASSERT_TRUE(outcome.done.has_value());
  const std::string je = oxu_get_class_name(4);
  const std::string slot = "/data/oxu_exp/db.00." + je;
  ASSERT_TRUE(WaitForPackage(*box_, slot)) << box_->Log();
  const std::string summary = Read(slot + "/ZZ_INTERNAL");
  std::string archive = PlainArchive(slot + "/db.00." + je + ".dbg");
  auto [rc, out] = Shell("unzip -t -P " + std::string(kSecret) + " '" + archive + "'");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(oxd_package_test::ArchiveReadersComplain(archive, kSecret), "");

  const std::string main_text =
      Shell("unzip -p -P " + std::string(kSecret) + " '" + archive + "' '" +
            Stored("__exp_main.txt") + "'")
          .second;
  EXPECT_NE(main_text.find("Build Info: '"), std::string::npos) << main_text;
  EXPECT_NE(main_text.find("Exception Type: java.lang.IllegalStateException\n\n"),
            std::string::npos)
      << main_text;
  EXPECT_NE(main_text.find("Backtrace: \nat Foo.bar(Foo.java:1)\n"), std::string::npos)
      << main_text;
  // The client had no trigger time ("no data"): nothing is written for it.
  EXPECT_EQ(main_text.find("Trigger time:"), std::string::npos) << main_text;

  // The archived summary lacks the size suffix; the slot's copy and the
  // history line carry it. The class-4 module field is the process text.
  const std::string archived_summary =
      Shell("unzip -p -P " + std::string(kSecret) + " '" + archive + "' '" +
            Stored("ZZ_INTERNAL") + "'")
          .second;
  EXPECT_EQ(archived_summary.rfind(std::string(oxu_get_exp_name(1, 4)) + ",4321,", 0), 0u)
      << archived_summary;
  EXPECT_NE(archived_summary.find(",java.lang.IllegalStateException,com.example.app,"),
            std::string::npos)
      << archived_summary;
  const std::string size = std::to_string(
      std::stoll(Shell("stat -c %s '" + box_->HostPath(slot + "/db.00." + je + ".dbg") + "'").second));
  EXPECT_EQ(summary, archived_summary + "," + size);
  EXPECT_EQ(Read("/data/oxu_exp/db_history"), slot + "," + summary + "\n");
  EXPECT_NE(Read(slot + "/BUILD_INFO").find("Modem Version: unknown\n"), std::string::npos);
  // The completion lock is the daemon's own: no other process may hold it.
  struct stat lock = {};
  ASSERT_EQ(stat(box_->HostPath("/data/oxu_exp/oxu.lck").c_str(), &lock), 0);
  EXPECT_EQ(lock.st_mode & 07777, 0600u);
  // Nothing is left in the temporary folder, which is the daemon's alone:
  // others may only pass through it.
  EXPECT_TRUE(box_->Run({"sh", "-c", "test -z \"$(ls /data/oxu_exp/temp)\""}).exited_ok());
  EXPECT_EQ(Shell("stat -c %a '" + box_->HostPath("/data/oxu_exp/temp") + "'").second, "711\n");
}

TEST_F(OxdPackage, FatalReportTakesAFatalSlotAndNamesIt) { SendFatalReportAndSeeItPackaged(); }

// Thousands of folders an earlier run left in "temp": the start-up cleaner
// is still removing them when a fatal report arrives, and the worker that
// takes the report is forked meanwhile.
class OxdPackageAfterEarlierRun : public OxdPackage {
 protected:
  static constexpr int kLeftovers = 3000;
  std::string Leftover(int i) const {
    return box_->HostPath("/data/oxu_exp/temp/" + std::to_string(i));
  }
  void LeaveFromEarlierRun() override {
    ASSERT_EQ(mkdir(box_->HostPath("/data/oxu_exp/temp").c_str(), 0775), 0) << strerror(errno);
    for (int i = 0; i < kLeftovers; ++i) {
      ASSERT_EQ(mkdir(Leftover(i).c_str(), 0775), 0) << Leftover(i) << ": " << strerror(errno);
    }
  }
  // The cleaner's last line, whatever it kept.
  static constexpr char kCleanerDone[] = "delete_temp_folder: /data/oxu_exp/temp ";
  // The first leftover still there, or -1 once the cleaner removed them all.
  int FirstLeftover() const {
    for (int i = 0; i < kLeftovers; ++i) {
      if (access(Leftover(i).c_str(), F_OK) == 0) return i;
    }
    return -1;
  }
};

TEST_F(OxdPackageAfterEarlierRun, AFatalReportSentAtStartIsPackaged) {
  SendFatalReportAndSeeItPackaged();
  ASSERT_TRUE(box_->WaitForLog(kCleanerDone, kWait)) << "the cleaner finishes beside the worker";
  EXPECT_EQ(FirstLeftover(), -1);
  // Its side work done in helper processes, the daemon forks with one thread.
  const std::string tasks = "/proc/" + std::to_string(daemon_) + "/task";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(tasks.c_str()), closedir);
  ASSERT_TRUE(dir) << tasks;
  int threads = 0;
  while (struct dirent* entry = readdir(dir.get())) threads += entry->d_name[0] != '.';
  EXPECT_EQ(threads, 1);
}

// The data partition is decrypted after the daemon started, and a fatal
// report came first: its worker waits for the decryption, and another
// worker is handling an exception when the cleaner runs. A package of the
// earlier run is still held by a process of that run. The cleaner removes
// every other leftover in this run, and neither held package.
class OxdPackageDecryptedLater : public OxdPackageAfterEarlierRun {
 protected:
  bool DecryptedAtStart() const override { return false; }
  const char* Daemon() const override { return OXU_OXD_PROBE_PATH; }
  void LeaveFromEarlierRun() override {
    OxdPackageAfterEarlierRun::LeaveFromEarlierRun();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(mkdir(box_->HostPath(kHeld).c_str(), 0700), 0) << strerror(errno);
    holder_ = box_->Start({"flock", "-s", kHeld, "sh", "-c", "touch /dev/held && exec sleep infinity"});
    ASSERT_GT(holder_, 0);
    ASSERT_TRUE(box_->WaitForFile("/dev/held", kWait));
  }
  static constexpr char kHeld[] = "/data/oxu_exp/temp/db.held";
  pid_t holder_ = -1;
};

TEST_F(OxdPackageDecryptedLater, EveryLeftoverGoesInThisRunAndNoHeldPackage) {
  unique_fd busy = box_->ConnectLocal("oxu:probe_hold");
  int32_t worker = 0;
  ASSERT_EQ(oxu_test::ReadFully(busy.get(), &worker, sizeof(worker)), sizeof(worker));
  std::optional<oxu_test::ReportOutcome> outcome;
  std::thread reporter([&] { outcome = SendFatalReport(); });
  // The report's worker is on the dashboard before it says what it handles.
  const bool raised =
      box_->WaitForLog(std::string("FATAL '") + oxu_get_exp_name(0, 4) + "' raised", kWait);
  ASSERT_TRUE(box_->SetProperty("vold.decrypt", "trigger_restart_framework"));
  reporter.join();
  ASSERT_TRUE(raised) << box_->Log();
  ASSERT_TRUE(outcome && outcome->done.has_value());
  SeeFatalReportPackaged();
  EXPECT_TRUE(box_->WaitForLog(kCleanerDone, kWait))
      << "the cleaner ends its run while a worker handles an exception\n" << box_->Log();
  EXPECT_EQ(FirstLeftover(), -1);
  EXPECT_EQ(access(box_->HostPath(kHeld).c_str(), F_OK), 0) << "a held package was removed";
}

// Packages a crash left in the log area of the memory file system while
// the data partition was still encrypted: at start they are copied under
// the exception root and removed, whole, however many names they hold.
class OxdPackageTmpfsLog : public OxdPackage {
 protected:
  static constexpr int kNames = 6000;
  static constexpr char kArea[] = "/data/data_tmpfs_log/oxu_exp";
  bool DecryptedAtStart() const override { return false; }
  void LeaveFromEarlierRun() override {
    // The copy is made with the device's cp.
    ASSERT_TRUE(box_->Run({"sh", "-c", "mkdir -p /system/bin && cp /bin/cp /system/bin/cp"})
                    .exited_ok());
    const std::string package = box_->HostPath(std::string(kArea) + "/db.00.NE");
    ASSERT_EQ(Shell("mkdir -p '" + package + "'").first, 0);
    for (int i = 0; i < kNames; ++i) {
      const std::string name = package + "/" + std::to_string(i);
      const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0) << name;
      close(fd);
    }
  }
  static size_t NamesIn(const std::string& folder) {
    size_t names = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    while (dir && readdir(dir.get()) != nullptr) ++names;
    return names >= 2 ? names - 2 : 0;
  }
};

TEST_F(OxdPackageTmpfsLog, ItsPackagesAreRemovedWholeInOneStart) {
  const std::string area = box_->HostPath(kArea);
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (access(area.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < until) {
    usleep(10 * 1000);
  }
  ASSERT_NE(access(area.c_str(), F_OK), 0)
      << NamesIn(area + "/db.00.NE") << " names stay" << box_->Log();
  EXPECT_EQ(NamesIn(box_->HostPath("/data/oxu_exp/tmpfs_db/oxu_exp/db.00.NE")),
            static_cast<size_t>(kNames));
}

// A read-only data partition: a report's package cannot be made, and the
// log names that cause, not that of a look made after it.
TEST_F(OxdPackage, AReadOnlyDataPartitionIsLoggedAsSuch) {
  ASSERT_TRUE(box_->WaitForLog("delete_temp_folder: /data/oxu_exp/temp removed", kWait))
      << box_->Log();
  ASSERT_TRUE(box_->Run({"mount", "-o", "remount,ro", "/data"}).exited_ok());
  SendFatalReport();
  // The start-up thread that makes the temporary folder may come before or
  // after the cleaner took it away: the creation that fails is then the
  // temporary folder's or the package folder's, and either names the cause.
  constexpr char kFailed[] = "oxd_report_dump_open: Can't create temp ";
  ASSERT_TRUE(box_->WaitForLog(kFailed, kWait)) << box_->Log();
  const std::string log = box_->Log();
  const size_t at = log.find(kFailed);
  const std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_TRUE(line.find(" /data/oxu_exp/temp, Read-only file system") != std::string::npos ||
              line.find(" /data/oxu_exp/temp/db.XXXXXX, Read-only file system") !=
                  std::string::npos)
      << line;
}

TEST_F(OxdPackage, BroadcastBecomesPackage) {
  // A list past 1,024,000 bytes starts again; one of exactly that size grows.
  ASSERT_TRUE(box_->WriteFile("/data/oxu_exp/file_tree.txt", std::string(1024001, 'f')));
  ASSERT_TRUE(box_->WriteFile("/data/oxu_exp/db_history", std::string(1024000, 'h')));
  bool sent = false;
  box_->InNetworkNamespace([&] { sent = oxu_test::SendBroadcast("data_app_anr", "t1"); });
  ASSERT_TRUE(sent);
  const std::string anr = oxu_get_class_name(8);
  const std::string slot = "/data/oxu_exp/db.00." + anr;
  ASSERT_TRUE(WaitForPackage(*box_, slot)) << box_->Log();
  std::string archive = PlainArchive(slot + "/db.00." + anr + ".dbg");
  auto [rc, out] = Shell("unzip -t -P " + std::string(kSecret) + " '" + archive + "'");
  EXPECT_EQ(rc, 0) << out;
  const std::string tree = Read("/data/oxu_exp/file_tree.txt");
  EXPECT_EQ(tree.rfind(slot + ",", 0), 0u) << tree.substr(0, 64);
  const std::string history = Read("/data/oxu_exp/db_history");
  EXPECT_EQ(history.substr(0, 1024000), std::string(1024000, 'h'));
  EXPECT_EQ(history.substr(1024000).rfind(slot + ",", 0), 0u);
  // One package is one history line, whatever line breaks the broadcast's
  // type text carries.
  const std::string added = history.substr(1024000);
  EXPECT_EQ(added.find('\n'), added.size() - 1) << added;
  EXPECT_NE(added.find(",Exception Type: data_app_anr,"), std::string::npos) << added;
}

// A client running as an app names files for its report's detail: a
// device, a FIFO, a link to a file only root may read and a large file.
// Each is refused or cut at the bound, the worker answers, and the data
// partition keeps its free space.
TEST_F(OxdPackage, ClientNamedFilesAreRefusedOrBounded) {
  ASSERT_TRUE(box_->SetProperty("persist.vendor.qrn.oxu.client.file_max_mb", "1"));
  ASSERT_TRUE(box_->Run({"sh", "-c",
                         "mkdir -p /data/local/tmp && cd /data/local/tmp && mkfifo -m 666 fifo && "
                         "echo root only > secret && chmod 600 secret && ln -s secret link && "
                         "head -c 3145728 /dev/zero | tr '\\0' b > big && chmod 644 big"})
                  .exited_ok());
  const std::string client = oxd_package_test::ReadWhole(OXU_REPORT_CLIENT_PY);
  ASSERT_FALSE(client.empty());
  struct statvfs before = {};
  ASSERT_EQ(statvfs(box_->HostPath("/data").c_str(), &before), 0);
  struct Case {
    const char* what;
    const char* exp_class;  // both ask for the detail; two reports of each
    std::string path;
    std::string log;
  } const cases[] = {
      {"a device is refused", "1001", "/dev/zero", "open file fail (/dev/zero) (Invalid argument)"},
      {"a FIFO is refused at once", "1001", "/data/local/tmp/fifo",
       "open file fail (/data/local/tmp/fifo) (Invalid argument)"},
      {"a link to a root-only file is not followed", "9", "/data/local/tmp/link",
       "open file fail (/data/local/tmp/link) (Too many levels of symbolic links)"},
      {"a large file is cut at the bound", "9", "/data/local/tmp/big",
       "/data/local/tmp/big cut at 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = box_->Run({"setpriv", "--reuid", "9999", "--regid", "9999", "--clear-groups",
                             "/usr/bin/python3", "-c", client, oxu_get_ps_socket_server_name(-1),
                             "12", "0", c.exp_class, "0", "6=file:" + c.path});
    EXPECT_EQ(result.out, "connected\ndone\n") << result.err;
    EXPECT_TRUE(box_->WaitForLog(c.log, kWait)) << box_->Log();
  }
  struct statvfs after = {};
  ASSERT_EQ(statvfs(box_->HostPath("/data").c_str(), &after), 0);
  const uint64_t used = (before.f_bfree - after.f_bfree) * before.f_frsize;
  EXPECT_LT(used, 8u << 20) << "the packages took " << used << " bytes";
}

// The bound on all of a package's named files comes from its property: set
// below the per-file bound, it is the one that cuts the file.
TEST_F(OxdPackage, PackageBoundOnNamedFilesIsItsProperty) {
  ASSERT_TRUE(box_->SetProperty("persist.vendor.qrn.oxu.client.file_max_mb", "2"));
  ASSERT_TRUE(box_->SetProperty("persist.vendor.qrn.oxu.client.package_max_mb", "1"));
  ASSERT_TRUE(box_->Run({"sh", "-c",
                         "mkdir -p /data/local/tmp && cd /data/local/tmp && "
                         "head -c 3145728 /dev/zero | tr '\\0' b > big && chmod 644 big"})
                  .exited_ok());
  const std::string client = oxd_package_test::ReadWhole(OXU_REPORT_CLIENT_PY);
  ASSERT_FALSE(client.empty());
  auto result = box_->Run({"setpriv", "--reuid", "9999", "--regid", "9999", "--clear-groups",
                           "/usr/bin/python3", "-c", client, oxu_get_ps_socket_server_name(-1),
                           "12", "0", "9", "0", "6=file:/data/local/tmp/big"});
  EXPECT_EQ(result.out, "connected\ndone\n") << result.err;
  EXPECT_TRUE(box_->WaitForLog("/data/local/tmp/big cut at 1048576 bytes", kWait)) << box_->Log();
  EXPECT_EQ(Count(box_->Log(), "/data/local/tmp/big cut at 2097152 bytes"), 0u);
}

}  // namespace
