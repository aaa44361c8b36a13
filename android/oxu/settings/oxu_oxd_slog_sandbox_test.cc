// The slog monitor of the real daemon, fed through a FIFO standing in for
// the trace instance's pipe under the sandbox's /sys; the test holds the
// writing end, and hanging it up ends the monitor.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>

#include <device_sandbox/device_sandbox.h>
#include <gtest/gtest.h>

#include "liboxd.h"
#include "oxd_sandbox_test_support.h"
#include "oxu_test_clients.h"

namespace {

using namespace oxd_sandbox;

constexpr char kPipe[] = "/sys/kernel/tracing/instances/slog/trace_pipe";
constexpr char kSlog[] = "/data/oxu_exp/slog";
constexpr char kBackup[] = "/data/oxu_exp/slog_bak";
constexpr char kHistory[] = "/data/oxu_exp/db_history";
constexpr char kMobileLog[] = "/data/mobilelog/";
// The library's time text: "YYYY-MM-DD HH:MM:SS.uuuuuu".
const std::regex kStampLine(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}\n)");

size_t StampLines(const std::string& text) {
  return std::distance(std::sregex_iterator(text.begin(), text.end(), kStampLine),
                       std::sregex_iterator());
}

class OxdSlog : public ::testing::Test {
 protected:
  void StartDaemon(bool mobile_log) {
    DeviceSandboxOptions options;
    if (mobile_log) options.properties = {{"vendor.MB.realpath", kMobileLog}};
    box_.emplace(DeviceOptions(options));
    ASSERT_TRUE(box_->ok()) << box_->error();
    // The tracefs tree the kernel shows when it has slog events.
    ASSERT_TRUE(box_->Run({"mkdir", "-p", "/sys/kernel/tracing/events/slog",
                           "/sys/kernel/tracing/instances/slog/events/slog", "/data/oxu_exp",
                           "/data/mobilelog", "/mnt/vendor/data/vendor/oxu_exp"})
                    .exited_ok());
    ASSERT_TRUE(box_->Run({"mkfifo", kPipe}).exited_ok());
    writer_.reset(open(box_->HostPath(kPipe).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(writer_.get(), 0);
    ASSERT_TRUE(box_->WriteFile(kSlog, ""));
    ASSERT_TRUE(box_->WriteFile(kHistory, ""));
    daemon_ = box_->Start(DaemonArgv(OXU_OXD_PATH));
    ASSERT_GT(daemon_, 0);
    ASSERT_TRUE(box_->WaitForProperty("vendor.debug.qrn.oxu.status64", "free", kWait));
  }

  // Writes all of text into the pipe, each wait for room bounded.
  void Feed(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      struct pollfd pfd = {writer_.get(), POLLOUT, 0};
      ASSERT_EQ(poll(&pfd, 1, 60000), 1) << "the monitor stopped reading";
      ssize_t n = write(writer_.get(), text.data() + done, text.size() - done);
      if (n < 0 && errno == EAGAIN) continue;
      ASSERT_GT(n, 0);
      done += static_cast<size_t>(n);
    }
  }
  // Waits until the file inside holds needle: checked at once and after
  // every change in its folder, the whole wait bounded.
  bool WaitForContent(const std::string& inside, const std::string& needle) {
    const std::string host = box_->HostPath(inside);
    unique_fd watch(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (watch < 0 || inotify_add_watch(watch.get(), host.substr(0, host.rfind('/')).c_str(),
                                       IN_MODIFY | IN_CREATE | IN_MOVED_TO) < 0) {
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      if (Read(inside).find(needle) != std::string::npos) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      struct pollfd pfd = {watch.get(), POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
      char events[4096];
      while (read(watch.get(), events, sizeof(events)) > 0) {
      }
    }
  }
  // Returns once everything fed so far went through a whole turn of the
  // monitor: a marker is in the backup (written after the slog), and a
  // second one there shows the turn of the first has ended.
  void Settle() {
    for (int i = 0; i < 2; ++i) {
      const std::string marker = "marker-" + std::to_string(++markers_) + "\n";
      Feed(marker);
      ASSERT_TRUE(WaitForContent(kBackup, marker)) << marker;
    }
  }
  std::string Read(const std::string& inside) {
    std::string text;
    box_->ReadFile(inside, &text);
    return text;
  }
  void AddHistoryLine(const std::string& line) {
    ASSERT_TRUE(box_->WriteFile(kHistory, Read(kHistory) + line + "\n"));
  }

  std::optional<DeviceSandbox> box_;
  unique_fd writer_;
  pid_t daemon_ = -1;
  int markers_ = 0;
};

TEST_F(OxdSlog, ChunksAreStampedAtExceptionsAndTheHangUpEndsTheMonitor) {
  StartDaemon(false);
  Feed("first chunk\n");
  Settle();
  // Kernel node writes go through the support library, routed on this
  // machine under the node root.
  EXPECT_EQ(Read(std::string(kNodeRoot) + "/sys/kernel/tracing/instances/slog/events/slog/enable"),
            "1");
  std::string slog = Read(kSlog);
  EXPECT_EQ(StampLines(slog), 1u) << slog;
  EXPECT_EQ(slog.find("first chunk\n"), slog.find('\n') + 1) << "stamp, then the chunk";

  // A new package empties the slog, and the next chunk is stamped.
  AddHistoryLine("/data/oxu_exp/db.00.JE,Java Exception,123,app");
  Feed("after exception\n");
  Settle();
  slog = Read(kSlog);
  EXPECT_EQ(slog.find("first chunk"), std::string::npos) << slog;
  EXPECT_NE(slog.find("after exception\n"), std::string::npos) << slog;
  EXPECT_EQ(StampLines(slog), 1u) << slog;
  // An ANR's package keeps the slog as it is.
  AddHistoryLine("/data/oxu_exp/db.01.ANR,ANR,456,app");
  Feed("after anr\n");
  Settle();
  slog = Read(kSlog);
  EXPECT_NE(slog.find("after exception\n"), std::string::npos) << slog;
  EXPECT_NE(slog.find("after anr\n"), std::string::npos) << slog;
  // The backup keeps everything, with its own stamps.
  const std::string backup = Read(kBackup);
  EXPECT_NE(backup.find("first chunk\n"), std::string::npos);
  EXPECT_EQ(StampLines(backup), 2u) << backup;

  writer_.reset();
  EXPECT_TRUE(box_->WaitForLog("create_data_oxu_exp: slog monitor ends", kWait)) << box_->Log();
  EXPECT_EQ(kill(daemon_, 0), 0) << "the daemon goes on";
}

TEST_F(OxdSlog, BackupPastItsLimitEmptiesBothFiles) {
  StartDaemon(false);
  // Just under 1,048,576 bytes is within the limit; a chunk more is past it.
  Feed(std::string(1048576 - 64, 'a') + "\n");
  Settle();
  EXPECT_EQ(box_->Log().find("SLOG size over 1M"), std::string::npos);
  Feed(std::string(128, 'b') + "\n");
  ASSERT_TRUE(box_->WaitForLog("SLOG size over 1M", kWait));
  Settle();
  struct stat st;
  ASSERT_EQ(stat(box_->HostPath(kBackup).c_str(), &st), 0);
  EXPECT_LT(st.st_size, 4096);
  ASSERT_EQ(stat(box_->HostPath(kSlog).c_str(), &st), 0);
  EXPECT_LT(st.st_size, 4096);
}

TEST_F(OxdSlog, MobileLogRollsOverAndLeavesAPlantedLinkAlone) {
  StartDaemon(true);
  ASSERT_TRUE(box_->WriteFile("/data/secret", "secret"));
  ASSERT_EQ(symlink("/data/secret", box_->HostPath("/data/mobilelog/kd_log_planted.curf").c_str()),
            0);
  Feed("into the link?\n");
  Settle();
  EXPECT_EQ(Read("/data/secret"), "secret");
  ASSERT_EQ(unlink(box_->HostPath("/data/mobilelog/kd_log_planted.curf").c_str()), 0);

  Feed(std::string(5000, 'm') + "\n");
  Settle();
  auto listing = box_->Run({"ls", "/data/mobilelog"});
  ASSERT_TRUE(listing.exited_ok());
  // The first file passed 4,096 bytes: it was closed (".curf" dropped) and
  // a new current file took the next chunk.
  std::smatch match;
  ASSERT_TRUE(std::regex_search(listing.out, match, std::regex(R"(kd_log_\d{4}_\d{4}_\d{6}\n)")))
      << listing.out;
  ASSERT_TRUE(std::regex_search(listing.out, match,
                                std::regex(R"(kd_log_\d{4}_\d{4}_\d{6}\.curf\n)")))
      << listing.out;
  const std::string current = "/data/mobilelog/" + match.str().substr(0, match.str().size() - 1);
  struct stat st;
  ASSERT_EQ(lstat(box_->HostPath(current).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_uid, 2000u);
  EXPECT_EQ(st.st_gid, 1007u);
  EXPECT_NE(Read(current).find("marker-"), std::string::npos);
}

TEST_F(OxdSlog, CommandTwentyThreeHandsTheFilesOver) {
  StartDaemon(false);
  ASSERT_GT(box_->Start({SERVICE_MANAGER_PATH, "--ready-file", "/dev/sm.ready"}), 0);
  ASSERT_TRUE(box_->WaitForFile("/dev/sm.ready", kWait));
  ASSERT_GT(box_->Start({OXU_SERVICE_PATH, "/mnt/vendor", "--ready-file", "/dev/oxu.ready",
                         "--set-properties"}),
            0);
  ASSERT_TRUE(box_->WaitForFile("/dev/oxu.ready", kWait));
  Feed("slog text\n");
  Settle();

  std::optional<oxd_rtt_record> reply;
  box_->InNetworkNamespace([&] { reply = oxu_test::SendRttCommand(23, 0); });
  EXPECT_FALSE(reply.has_value());
  box_->InNetworkNamespace([&] { reply = oxu_test::SendRttCommand(23, 1); });
  EXPECT_FALSE(reply.has_value());
  ASSERT_TRUE(box_->WaitForProperty("persist.vendor.oxuv.slog_dump", "0", kWait)) << box_->Log();
  const std::string commands = Read("/mnt/vendor/commands.log");
  EXPECT_EQ(commands.find("persist.vendor.oxuv.slog_dump=0"),
            commands.rfind("persist.vendor.oxuv.slog_dump=0"))
      << "value 0 sends nothing\n" << commands;
  EXPECT_NE(Read("/mnt/vendor/data/vendor/oxu_exp/slog").find("slog text\n"), std::string::npos);
  EXPECT_NE(Read("/mnt/vendor/data/vendor/oxu_exp/slog_bak").find("slog text\n"),
            std::string::npos);
  EXPECT_EQ(Read(kSlog), "") << "handed over: emptied";
  EXPECT_NE(Read(kBackup).find("slog text\n"), std::string::npos) << "the backup stays";
}

}  // namespace
