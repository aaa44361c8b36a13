/*
 * Runs real programs through copy_process and judges it by what stays behind: the output file, the
 * captured log, the signal a program recorded and the children still to be waited for. The return
 * value tells little, since 0 also covers a program that could not be executed or ran out of time.
 * Two smaller groups check the parsing of kernel banners and the copying of files into a folder.
 * The cases with files work in a TempDir of their own, and one hands a file to another uid, which
 * needs root.
 */
#include "command_runner.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <android_log_capture/log_capture.h>
#include <gtest/gtest.h>

#include "kernel_version.h"
#include "package_file_copy.h"
#include "package_test_support.h"

namespace {

using oxd_package_test::TempDir;
const auto& Read = oxd_package_test::ReadWhole;

TEST(CommandRunnerTest, OutputArgumentsAndFailures) {
  TempDir dir;
  // Log lines of the child go to the log, not into the program's output.
  qv_android::CaptureLogTo((dir / "log").c_str());
  // printf itself turns the backslash and n into a newline, and it reuses the format for each
  // value. The format and 59 values make sixty arguments after the command.
  std::vector<std::string> sixty = {"printf", "%s\\n"};
  std::string sixty_expected;
  for (int i = 0; i < 59; ++i) {
    sixty.push_back("a" + std::to_string(i));
    sixty_expected += "a" + std::to_string(i) + "\n";
  }
  // The format and 150 values are 151 arguments, so the output must end with "97,".
  std::vector<std::string> many = {"printf", "%s,"};
  std::string many_expected;
  for (int i = 0; i < 150; ++i) {
    many.push_back(std::to_string(i));
    // The command and 99 arguments pass: the format and 98 values.
    if (i < 98) many_expected += std::to_string(i) + ",";
  }
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::string expected;
  } cases[] = {
      {"shell text is one argument, not a command", {"echo", "a; touch /tmp/x $(id)"},
       "a; touch /tmp/x $(id)\n"},
      {"sixty arguments pass unchanged", sixty, sixty_expected},
      {"from the hundredth argument on they are dropped", many, many_expected},
      {"a missing program leaves an empty output", {"/nonexistent/oxu_tool"}, ""},
  };
  // All cases write the same out.txt, so the last one, which expects nothing, also shows that the
  // longer output before it was truncated.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(copy_process(c.argv, dir / "out.txt", 5), 0);
    EXPECT_EQ(Read(dir / "out.txt"), c.expected);
    struct stat st = {};
    ASSERT_EQ(stat((dir / "out.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, 1000u);
  }
  EXPECT_EQ(copy_process({"true"}, "", 0), 0) << "no output file: the null device";

  // The child of a daemon with threads logs nothing: every line, the failed
  // exec's included, comes from this process.
  const std::string log = Read(dir / "log");
  // The spaces keep a pid such as 123 from matching inside 41234.
  const std::string self = " " + std::to_string(getpid()) + " ";
  ASSERT_NE(log.find("execvp /nonexistent/oxu_tool failed(2)"), std::string::npos) << log;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line.find(self), std::string::npos) << line;
  }
}

// An output name someone else made first is a clean error: nothing is
// written through a link, into another's file or one of two names, and no
// FIFO holds the runner (the test would hang at its open).
TEST(CommandRunnerTest, PlantedOutputNamesAreRefused) {
  TempDir dir;
  const std::string target = dir / "target";
  std::ofstream(target) << "kept";
  struct Case {
    const char* what;
    std::string plant;  // shell text making "out" in the folder
  } const cases[] = {
      {"a link to another file", "ln -s target out"},
      {"a FIFO no one reads", "mkfifo out"},
      {"a file of another owner", "echo app > out && chown 10057 out"},
      {"a second name of another file", "ln target out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = dir / "out";
    // Removes only the name "out" of the case before: a link or second name goes, target stays. In
    // the first round there is nothing to remove, so the result is ignored.
    unlink(out.c_str());
    ASSERT_EQ(system(("cd '" + std::string(dir / "") + "' && " + c.plant).c_str()), 0);
    struct stat before = {};
    ASSERT_EQ(lstat(out.c_str(), &before), 0);
    // A refused output is not reported here either, so the proof lies in the files checked below.
    EXPECT_EQ(copy_process({"echo", "WRITTEN"}, out, 5), 0);
    EXPECT_EQ(Read(target), "kept");
    struct stat after = {};
    ASSERT_EQ(lstat(out.c_str(), &after), 0);
    // The same inode means the planted name was left in place, not replaced by a new file.
    EXPECT_EQ(after.st_ino, before.st_ino);
    // Only a regular file is read back, as opening a FIFO without a writer would block.
    if (S_ISREG(after.st_mode)) EXPECT_EQ(Read(out).find("WRITTEN"), std::string::npos);
  }
}

TEST(CommandRunnerTest, OverrunningProgramIsKilledAndReaped) {
  EXPECT_EQ(copy_process({"sleep", "1000"}, "", 1), 0);
  errno = 0;
  // With no child left waitpid gives -1 and ECHILD; a running child would give 0, an unreaped one
  // its pid.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "the killed child was reaped";
  EXPECT_EQ(errno, ECHILD);
}

TEST(CommandRunnerTest, DumpstateProgramGetsUserSignal) {
  TempDir dir;
  // A program whose task name names the dumpstate program: it records the
  // signal it got.
  std::string program = dir / "oxu_dumpstate_t";
  // The kernel takes the task name from the last part of the executed path, here the link's, not
  // sh. It keeps 15 characters, exactly the length of this name.
  ASSERT_EQ(symlink("/bin/sh", program.c_str()), 0);
  std::string marker = dir / "signal";
  EXPECT_EQ(copy_process({program, "-c", "trap 'echo USR1 > " + marker + "; exit 0' USR1; "
                                          "while :; do sleep 1; done"},
                         "", 1),
            0);
  int status = 0;
  // The runner does not wait again for a child it sent SIGUSR1. Waiting here reaps it and makes
  // sure the trap has written the marker before it is read.
  ASSERT_GT(waitpid(-1, &status, 0), 0);
  EXPECT_EQ(Read(marker), "USR1\n");
}

TEST(KernelVersionTest, Banners) {
  struct Case {
    const char* banner;
    // Counts the terminating null: capacity 4 leaves three characters, so "5.10" is cut to "5.1".
    size_t capacity;
    const char* expected;
  } cases[] = {
      {"Linux version 5.10.43-android12 (build@host) #1 SMP", 8, "5.10"},
      {"Linux version 5.10.43-android12 (build@host) #1 SMP", 4, "5.1"},
      {"Linux version 6.1.0-13-amd64 (debian-kernel@lists.debian.org)", 8, "6.1"},
      {"Linux version 5.4 plain\n", 64, "5.4 plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.banner);
    char buffer[64] = "garbage";
    oxd_parse_kernel_version(c.banner, buffer, c.capacity);
    EXPECT_STREQ(buffer, c.expected);
  }
}

TEST(PackageFileCopyTest, CopyAppendAndTwoPaths) {
  TempDir dir;
  std::ofstream(dir / "a") << "first";
  std::ofstream(dir / "b") << "second";
  EXPECT_EQ(copy_file(dir.path(), "c", dir / "a"), 0);
  EXPECT_EQ(append_file(dir.path(), "c", dir / "b"), 0);
  EXPECT_EQ(Read(dir / "c"), "firstsecond");
  struct stat st = {};
  ASSERT_EQ(stat((dir / "c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  // The first path is missing, so the second is copied; only when both are missing is the result
  // -1.
  EXPECT_EQ(copy_file_from_two_path(dir.path(), "d", dir / "missing", dir / "b"), 0);
  EXPECT_EQ(Read(dir / "d"), "second");
  EXPECT_EQ(copy_file_from_two_path(dir.path(), "e", dir / "missing", dir / "gone"), -1);
  EXPECT_NE(copy_file(dir.path(), "f", dir / "missing"), 0);
}

}  // namespace
