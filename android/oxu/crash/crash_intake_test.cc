// Record preparation of the native-crash intake.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "crash_intake.h"
#include "fd_passing.h"
#include "signal_name.h"

namespace {

using android::base::unique_fd;

std::unique_ptr<oxd_report_record> NewRecord() {
  auto record = std::make_unique<oxd_report_record>();
  memset(record.get(), 0x5a, sizeof(*record));  // prove every field is cleared
  return record;
}

// Runs the parser over text in memory. fmemopen reads the string in place, so text must outlive
// the stream; mode "r" leaves it unwritten, which makes the const_cast harmless.
bool ParseText(const std::string& text, oxd_report_record* record) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(
      fmemopen(const_cast<char*>(text.data()), text.size(), "r"), fclose);
  return parse_tombstone_text(record, file.get());
}

// One character of any kind but a line end may stand before "temporary", which is why "X" passes,
// and only digits may follow up to the end. The "/../" and "x/data" cases show that the whole path
// is compared, not a part of it.
TEST(CrashIntake, TombstonePathsMatchOnlyTheTemporaryFiles) {
  const struct {
    const char* path;
    bool matches;
  } cases[] = {
      {"/data/tombstones/.temporary", true},
      {"/data/tombstones/Xtemporary42", true},
      {"/data/tombstones/.temporary1x", false},
      {"/data/tombstones/tombstone_01", false},
      {"/data/tombstones/.temporary1/../../x", false},
      {"x/data/tombstones/.temporary", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_tombstone_path(c.path), c.matches) << c.path;

  // Paths as long as the intake takes (131,071 bytes) are checked without
  // exhausting the stack.
  const std::string prefix = "/data/tombstones/.temporary";
  EXPECT_TRUE(is_tombstone_path(prefix + std::string(131071 - prefix.size(), '7')));
  // Same total length, with the one wrong character last: the scan has to reach the end to refuse
  // it.
  EXPECT_FALSE(is_tombstone_path(prefix + std::string(131070 - prefix.size(), '7') + "x"));
  EXPECT_FALSE(is_tombstone_path("/data/tombstones/\ntemporary1"));
}

TEST(CrashIntake, ThreadNamesWithBlanksKeepTheModule) {
  const struct {
    const char* line;
    const char* module;
  } cases[] = {
      {"pid: 10, tid: 11, name: Signal Catcher  >>> system_server <<<\n", "system_server"},
      {"pid: 10, tid: 11, name: a b c d  >>> /system/bin/surfaceflinger --x <<<\n",
       "/system/bin/surfaceflinger"},
      {"pid: 10, tid: 11, name: worker  >>> /system/bin/victim <<<\n", "/system/bin/victim"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto record = NewRecord();
    // parse_tombstone_text does not clear the record, it only fills fields from lines it finds.
    // Its callers hand it a zeroed one, so the test does the same.
    memset(record.get(), 0, sizeof(*record));
    // The "backtrace:" line is needed for a true result, even with no frames after it.
    ASSERT_TRUE(ParseText(std::string(c.line) + "backtrace:\n", record.get()));
    EXPECT_STREQ(record->module, c.module);
    EXPECT_EQ(record->pid, 10);
    EXPECT_EQ(record->tid, 11);
  }
  // A word after ">>> " longer than the field is cut, not overrun.
  auto record = NewRecord();
  memset(record.get(), 0, sizeof(*record));
  // The parser reads pieces of at most 1023 characters. The first holds the 29 characters up to
  // the module and 994 of the "m"s; the later pieces match no keyword and are skipped.
  std::string huge(200000, 'm');
  ASSERT_TRUE(ParseText("pid: 1, tid: 2, name: x  >>> " + huge + "\nbacktrace:\n", record.get()));
  EXPECT_LT(strlen(record->module), sizeof(record->module));
}

// The two tables differ at 13, which only the tombstone one names. The way back from name to
// number is narrower still: SIGSTOP gives -1 although both tables name 19, and "?" gives -1
// because it stands for many numbers.
TEST(CrashIntake, SignalNames) {
  const struct {
    int number;
    const char* intake;
    const char* tombstone;
  } cases[] = {{4, "SIGILL", "SIGILL"}, {6, "SIGABRT", "SIGABRT"}, {11, "SIGSEGV", "SIGSEGV"},
               {13, "?", "SIGPIPE"},    {19, "SIGSTOP", "SIGSTOP"}, {31, "SIGSYS", "SIGSYS"},
               {9, "?", "?"},           {0, "?", "?"}};
  for (const auto& c : cases) {
    EXPECT_STREQ(get_signame(c.number), c.intake) << c.number;
    EXPECT_STREQ(oxu_tombstone_signame(c.number), c.tombstone) << c.number;
  }
  EXPECT_EQ(oxu_signal_of_exp_type("SIGPIPE"), 13);
  EXPECT_EQ(oxu_signal_of_exp_type("SIGSTOP"), -1);
  EXPECT_EQ(oxu_signal_of_exp_type("?"), -1);
}

TEST(CrashIntake, TombstoneTextFillsTheRecord) {
  const std::string head =
      "Build fingerprint: 'x'\n"
      "pid: 4321, tid: 4322, name: worker  >>> /system/bin/victim --flag <<<\n"
      "uid: 0\n"
      "signal 6 (SIGABRT), code -6 (SI_TKILL), fault addr --------\n"
      "backtrace:\n";
  const std::string frames =
      "    #00 pc 0001  /system/lib64/libc.so (abort+1)\n"
      "    #01 pc 0002  /system/bin/victim (main+2)\n";
  auto record = NewRecord();
  memset(record.get(), 0, sizeof(*record));
  // The blank line before "memory near" still belongs to the section, hence the extra line end
  // expected below. Reading stops at "memory near", so frame #02 never reaches the record.
  ASSERT_TRUE(ParseText(head + frames + "\nmemory near x0:\n    #02 not kept\n", record.get()));
  EXPECT_EQ(record->pid, 4321);
  EXPECT_EQ(record->tid, 4322);
  EXPECT_STREQ(record->module, "/system/bin/victim");
  EXPECT_STREQ(record->process, "pid: 4321, tid: 4322");
  // Looked up from the number 6; the name in parentheses is scanned but not used.
  EXPECT_STREQ(record->exp_type, "SIGABRT");
  EXPECT_EQ(std::string(record->backtrace), frames + "\n");

  // Without a "memory near" line the section runs to the end of the file.
  memset(record.get(), 0, sizeof(*record));
  ASSERT_TRUE(ParseText(head + frames, record.get()));
  EXPECT_EQ(std::string(record->backtrace), frames);

  // No backtrace section: the tombstone is of no use.
  memset(record.get(), 0, sizeof(*record));
  // The pid line alone fills fields, yet the result is false because the section never began.
  EXPECT_FALSE(ParseText("pid: 1, tid: 1, name: a  >>> b <<<\n", record.get()));

  // A backtrace longer than the field is cut there; the module is whole.
  memset(record.get(), 0, sizeof(*record));
  std::string long_frames;
  while (long_frames.size() < 40000) long_frames += std::string(99, 'f') + "\n";
  ASSERT_TRUE(ParseText(head + long_frames, record.get()));
  // The last byte of the field is kept for the terminator, and the cut may fall inside a line.
  EXPECT_EQ(strlen(record->backtrace), sizeof(record->backtrace) - 1);
  EXPECT_EQ(std::string(record->backtrace), long_frames.substr(0, sizeof(record->backtrace) - 1));
  EXPECT_STREQ(record->module, "/system/bin/victim");
}

// Covers the three ways the wait for the tid can end once the forwarder has hung up. The strings
// are built with a length because the tid's zero bytes would end them early; 2a 00 00 00 is 42 in
// little-endian order.
TEST(CrashIntake, ForwarderRecordTakesTheTidWhenItComesWhole) {
  const struct {
    const char* what;
    std::string sent;
    int tid;
  } cases[] = {
      {"the whole tid", std::string("\x2a\x00\x00\x00", 4), 42},
      {"a part of a tid", std::string("\x2a\x00", 2), 0},
      {"nothing before the forwarder hung up", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    unique_fd daemon(pair[0]), forwarder(pair[1]);
    ASSERT_EQ(write(forwarder.get(), c.sent.data(), c.sent.size()),
              static_cast<ssize_t>(c.sent.size()));
    // Hanging up first keeps the test fast: what was sent stays readable, and with nothing sent
    // the read returns 0 at once. An open, silent peer would hold ne_start for its full 300 s
    // wait.
    forwarder.reset();
    auto record = NewRecord();
    // The 0x5a filling is left in place here, since ne_start must clear the record itself; the
    // empty db_path below shows that it does. The test's own pid gives a command line known in
    // advance.
    ne_start(record.get(), daemon.get(), getpid(), 7);
    EXPECT_EQ(record->exp_class, 3u);
    EXPECT_EQ(record->pid, getpid());
    EXPECT_EQ(record->tid, c.tid);
    EXPECT_STREQ(record->exp_type, "SIGBUS");
    EXPECT_EQ(std::string(record->process),
              "pid: " + std::to_string(getpid()) + ", tid: " + std::to_string(c.tid));
    // The placeholder is written only when no tid came; with a tid the field stays empty.
    EXPECT_STREQ(record->backtrace, c.tid == 0 ? kNoBacktraceText : "");
    EXPECT_EQ(std::string(record->module), std::string(program_invocation_name));
    EXPECT_STREQ(record->db_path, "");
  }
}

TEST(CrashIntake, PresetInfoFallsBackFromCommandLineToThreadName) {
  auto record = NewRecord();
  preset_info(record.get(), getpid(), gettid());
  EXPECT_EQ(std::string(record->module), std::string(program_invocation_name));
  EXPECT_EQ(record->tid, gettid());
  EXPECT_STREQ(record->detail, "");
  // A pid that cannot exist has neither; the tid's name still counts.
  preset_info(record.get(), 0x7ffffff0, getpid());
  // The kernel keeps at most 15 characters of a thread name, so a longer program name is compared
  // cut. getpid() serves as the tid because the main thread carries the program's name.
  EXPECT_EQ(std::string(record->module), std::string(program_invocation_short_name).substr(0, 15));
  preset_info(record.get(), 0x7ffffff0, 0x7ffffff0);
  EXPECT_STREQ(record->module, "UNKNOWN");
}

// Passes a pipe's write end over a socket pair and proves, by writing through the received
// descriptor, that it refers to the same pipe.
TEST(CrashIntake, DescriptorIsPassedAndClosed) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  unique_fd sender(pair[0]), receiver(pair[1]);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  unique_fd read_end(pipe_fds[0]);
  // The result is the two data bytes that carry the descriptor. The write end has no unique_fd
  // because the call closes it; a second owner would close that number again.
  EXPECT_EQ(send_file_descriptor(sender.get(), pipe_fds[1]), 2);
  EXPECT_EQ(fcntl(pipe_fds[1], F_GETFD), -1);  // ours is closed

  // Preset to 1, so the zeros checked below must have come from the sender.
  char data[2] = {1, 1};
  struct iovec iov = {data, sizeof(data)};
  // The CMSG macros read this buffer as a cmsghdr, so it needs that type's alignment.
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  struct msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  ASSERT_EQ(recvmsg(receiver.get(), &msg, 0), 2);
  EXPECT_EQ(data[0], 0);
  EXPECT_EQ(data[1], 0);
  int passed;
  memcpy(&passed, CMSG_DATA(CMSG_FIRSTHDR(&msg)), sizeof(int));
  // The received number is a new descriptor of this process, which has to close it.
  unique_fd write_end(passed);
  ASSERT_EQ(write(write_end.get(), "x", 1), 1);
  char got = 0;
  EXPECT_EQ(read(read_end.get(), &got, 1), 1);
  EXPECT_EQ(got, 'x');
}

}  // namespace
