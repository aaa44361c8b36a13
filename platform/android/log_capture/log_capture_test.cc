/*
 * Checks the log capture by writing through the ordinary Android log calls and reading the
 * resulting file back. Each test first points the process-wide capture at a file in its own
 * temporary folder, so the second test replaces the target the first one left. One test covers
 * concurrent processes, the other a message with several lines.
 */
#include <android-base/file.h>
#include <android-base/strings.h>
#include <android/log.h>
#include <android_log_capture/log_capture.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <string>

namespace qv_android {
namespace {

// Four forked writers share one file: every line must arrive exactly once
// and whole.
TEST(LogCaptureTest, ForkedWritersNeverDuplicateOrTearLines) {
  TemporaryDir dir;
  const std::string path = std::string(dir.path) + "/log";
  // Must come before the forks: the children inherit the logger and its append-mode descriptor,
  // and so write to one open file.
  ASSERT_EQ(CaptureLogTo(path.c_str()), 0);
  constexpr int kWriters = 4;
  constexpr int kLines = 1000;
  // Long enough that a torn line would show.
  const std::string pad(200, 'x');
  pid_t pids[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    pids[w] = fork();
    if (pids[w] == 0) {
      for (int i = 0; i < kLines; ++i) {
        __android_log_print(ANDROID_LOG_DEBUG, "CAPTURE", "writer %d line %d %s end", w, i,
                            pad.c_str());
      }
      // _exit ends the child without running destructors, so it does not delete the folder the
      // parent still needs.
      _exit(0);
    }
  }
  for (pid_t pid : pids) {
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
  }
  std::string text;
  ASSERT_TRUE(android::base::ReadFileToString(path, &text));
  const std::regex line_re("\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} +(\\d+) +\\d+ D CAPTURE: "
                           "writer (\\d) line (\\d+) x{200} end");
  std::map<std::pair<int, int>, int> seen;
  for (const auto& line : android::base::Split(text, "\n")) {
    if (line.empty()) continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, line_re)) << "torn or foreign line: " << line;
    ++seen[{std::stoi(m[2]), std::stoi(m[3])}];
  }
  // 4 x 1000 = 4000 distinct pairs show that no line is missing; the counts below show that none
  // came twice.
  ASSERT_EQ(seen.size(), static_cast<size_t>(kWriters * kLines));
  for (const auto& [key, count] : seen) {
    ASSERT_EQ(count, 1) << "writer " << key.first << " line " << key.second;
  }
}

TEST(LogCaptureTest, MultiLineMessageKeepsHeaderOnEveryLine) {
  TemporaryDir dir;
  const std::string path = std::string(dir.path) + "/log";
  ASSERT_EQ(CaptureLogTo(path.c_str()), 0);
  __android_log_print(ANDROID_LOG_ERROR, "OXU_OXD", "first\nsecond\n");
  std::string text;
  ASSERT_TRUE(android::base::ReadFileToString(path, &text));
  auto lines = android::base::Split(text, "\n");
  // The message's trailing newline adds no empty log line; the third piece is what Split yields
  // after the file's last newline.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(android::base::EndsWith(lines[0], " E OXU_OXD: first")) << lines[0];
  EXPECT_TRUE(android::base::EndsWith(lines[1], " E OXU_OXD: second")) << lines[1];
  EXPECT_EQ(lines[2], "");
}

}  // namespace
}  // namespace qv_android
