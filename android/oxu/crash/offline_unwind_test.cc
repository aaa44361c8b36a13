// Offline unwinding of a snapshot of a real crashed thread, against gdb.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <android-base/file.h>
#include <gtest/gtest.h>

#include "gdb_reference.h"
#include "held_crash.h"
#include "offline_unwind.h"

namespace {

// Two separate runs of one program are compared: gdb's run supplies the expected function names,
// and the held run supplies registers, maps and stack. Addresses may differ between runs, so the
// frames are matched by program path and function name, not by pc.
TEST(OfflineUnwind, SnapshotOfRealCrashUnwindsAsGdbSees) {
  const std::string program = OXU_CRASHING_PROGRAM;
  oxu_test::GdbCrash gdb = oxu_test::GdbRun(program);
  // The loop below indexes functions[0] to functions[2], so fewer than three names must stop the
  // test here.
  ASSERT_GE(gdb.functions.size(), 3u);

  // The held process must still exist while its maps and mem are read from /proc; the object lives
  // to the end of the test.
  oxu_test::HeldCrash crash(program);
  ASSERT_TRUE(crash.ok());
  // The driver's snapshot: registers, up to 8 KiB of stack from sp, maps.
  oxd_thread_snapshot snapshot;
  memcpy(snapshot.regs.bytes, &crash.regs(), sizeof(crash.regs()));
  const uint64_t sp = crash.regs().rsp;
  std::string pid = std::to_string(crash.pid());
  ASSERT_TRUE(android::base::ReadFileToString("/proc/" + pid + "/maps", &snapshot.maps));
  android::base::unique_fd mem(open(("/proc/" + pid + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(mem, 0);
  // The buffer starts at the full limit because pread64 may return fewer bytes when the mapped
  // stack ends sooner. The resize below then drops the unread zeros, which would otherwise pass
  // for stack contents.
  snapshot.stack.assign(kSnapshotStackBytes, 0);
  // In /proc/<pid>/mem the file offset is the process's virtual address, so sp is passed directly
  // as the offset.
  ssize_t got = pread64(mem.get(), snapshot.stack.data(), snapshot.stack.size(), sp);
  ASSERT_GT(got, 0);
  snapshot.stack.resize(static_cast<size_t>(got));

  TemporaryDir package;
  auto record = std::make_unique<oxd_report_record>();
  snprintf(record->db_path, sizeof(record->db_path), "%s", package.path);
  record->tid = crash.pid();
  std::string text = ne_unwind_snapshot(record.get(), snapshot);
  EXPECT_EQ(std::string(record->backtrace), text);
  for (size_t i = 0; i < 3; ++i) {
    char frame[16];
    snprintf(frame, sizeof(frame), "  #%02zu pc ", i);
    size_t at = text.find(frame);
    ASSERT_NE(at, std::string::npos) << text;
    // If the last line has no newline, find gives npos and substr still takes the rest of the
    // text.
    std::string line = text.substr(at, text.find('\n', at) - at);
    // The opening parenthesis and the plus enclose the name, so a longer function name with the
    // same beginning or ending does not match.
    EXPECT_NE(line.find(program + " (" + gdb.functions[i] + "+"), std::string::npos) << line;
  }

  // The package keeps the snapshot.
  std::string maps_raw, stack;
  ASSERT_TRUE(android::base::ReadFileToString(std::string(package.path) + "/PROCESS_MAPS_RAW",
                                              &maps_raw));
  EXPECT_EQ(maps_raw, snapshot.maps);
  ASSERT_TRUE(
      android::base::ReadFileToString(std::string(package.path) + "/PROCESS_STACK", &stack));
  char head[80];
  snprintf(head, sizeof(head), "stack (start:0x%016llx end:0x%016llx)\n\n0x%016llx:",
           static_cast<unsigned long long>(sp), static_cast<unsigned long long>(sp + got),
           static_cast<unsigned long long>(sp));
  // rfind with position 0 can match only at the start, so the header must open the file.
  EXPECT_EQ(stack.rfind(head, 0), 0u) << stack.substr(0, 100);
  EXPECT_TRUE(access((std::string(package.path) + "/PROCESS_REGS").c_str(), F_OK) == 0);

  // A process with many mappings fills the driver's 64 KiB map text, which
  // is then cut mid-line: the whole lines still serve the unwind.
  oxd_thread_snapshot cut = snapshot;
  // This tail has no permissions, offset or newline, like a line cut in the middle of its second
  // address.
  cut.maps += "ffffffffff700000-ffffffffff70";
  TemporaryDir package2;
  // A fresh folder keeps the second snapshot apart from the first, since dump_stack64 appends to
  // PROCESS_STACK.
  snprintf(record->db_path, sizeof(record->db_path), "%s", package2.path);
  std::string cut_text = ne_unwind_snapshot(record.get(), cut);
  EXPECT_NE(cut_text.find(program + " (" + gdb.functions[0] + "+"), std::string::npos) << cut_text;
}

TEST(OfflineUnwind, FrameLinesAreRewritten) {
  const std::string maps =
      "7000000000-7000010000 r--p 00000000 fd:00 1  /vendor/lib64/libzero.so\n"
      "7100000000-7100010000 r-xp 00003000 fd:00 2  /vendor/lib64/libcam.so\n";
  const struct {
    const char* what;
    const char* line;
    const char* fixed;
  } cases[] = {
      {"not a vendor library", "#00 pc 0000000000001000  /system/lib64/libc.so (abort+4)",
       "#00 pc 0000000000001000  /system/lib64/libc.so (abort+4)"},
      {"vendor library with a file offset gets its pc moved",
       "#01 pc 0000000000000010  /vendor/lib64/libcam.so (open+8)",
       "#01 pc 0000000000003010  /vendor/lib64/libcam.so (open+8)"},
      {"vendor library mapped at offset 0 is kept",
       "#02 pc 0000000000000020  /vendor/lib64/libzero.so",
       "#02 pc 0000000000000020  /vendor/lib64/libzero.so"},
      {"vendor library not in the maps is kept", "#03 pc 0000000000000030  /vendor/lib64/libx.so",
       "#03 pc 0000000000000030  /vendor/lib64/libx.so"},
  };
  // For libcam.so the map line's offset 0x3000 is added to pc 0x10, giving 0x3010, still padded to
  // 16 digits.
  for (const auto& c : cases) EXPECT_EQ(add_elf_offset(c.line, maps), c.fixed) << c.what;

  // The note goes only when a function follows it. Its surrounding spaces stay, hence the double
  // space in the first result; with an apk, the cut starts at the exclamation mark and takes the
  // inner library name too.
  const struct {
    const char* line;
    const char* cleaned;
  } notes[] = {
      {"#00 pc 0010  /system/lib64/libx.so (offset 0x1000) (f+4)",
       "#00 pc 0010  /system/lib64/libx.so  (f+4)"},
      {"#00 pc 0010  /data/app/base.apk!libx.so (offset 0x1000) (f+4)",
       "#00 pc 0010  /data/app/base.apk (f+4)"},
      {"#00 pc 0010  /system/lib64/libx.so (offset 0x1000)",
       "#00 pc 0010  /system/lib64/libx.so (offset 0x1000)"},
  };
  for (const auto& n : notes) EXPECT_EQ(remove_offset_note(n.line), n.cleaned) << n.line;
}

}  // namespace
