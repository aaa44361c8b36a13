// The device's arm64 register formats, from recorded register blocks: the
// tombstone's register lines and ABI, the detail file's lines, the register
// object the unwinders get, and an offline unwind of an arm64 snapshot.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include <android-base/file.h>
#include <gtest/gtest.h>

#include "core_arch.h"
#include "offline_unwind.h"
#include "thread_regs.h"

namespace {

// x0-x30 = 0x1000 + n, sp, pc, pstate as a crashed arm64 thread had them.
oxd_thread_regs RecordedArm64() {
  oxd_thread_regs regs;
  regs.arch = &kCoreArchArm64;
  // The 34 words fill the 272-byte block completely, so the memcpy leaves no byte of it at its
  // default.
  uint64_t words[34];
  for (int i = 0; i < 31; ++i) words[i] = 0x1000 + i;
  words[31] = 0x7fc0001f00;
  words[32] = 0x5555501234;
  words[33] = 0x60001000;
  memcpy(regs.bytes, words, sizeof(words));
  return regs;
}

// The log keeps its default crashed_tid of -1, so _LOG writes to the file only and nothing goes to
// the crash log. _LOG uses plain write, so the text can be read back by path without a flush.
std::string Logged(const oxd_thread_regs& regs) {
  TemporaryFile file;
  log_t log;
  log.tfd = file.fd;
  oxd_log_registers(&log, regs);
  std::string text;
  android::base::ReadFileToString(file.path, &text);
  return text;
}

TEST(ThreadRegs, Arm64BlockAsTheDeviceWritesIt) {
  const oxd_thread_regs regs = RecordedArm64();
  EXPECT_EQ(Logged(regs),
            "    x0   0000000000001000  x1   0000000000001001  x2   0000000000001002  x3   0000000000001003\n"
            "    x4   0000000000001004  x5   0000000000001005  x6   0000000000001006  x7   0000000000001007\n"
            "    x8   0000000000001008  x9   0000000000001009  x10  000000000000100a  x11  000000000000100b\n"
            "    x12  000000000000100c  x13  000000000000100d  x14  000000000000100e  x15  000000000000100f\n"
            "    x16  0000000000001010  x17  0000000000001011  x18  0000000000001012  x19  0000000000001013\n"
            "    x20  0000000000001014  x21  0000000000001015  x22  0000000000001016  x23  0000000000001017\n"
            "    x24  0000000000001018  x25  0000000000001019  x26  000000000000101a  x27  000000000000101b\n"
            "    x28  000000000000101c  x29  000000000000101d  x30  000000000000101e\n"
            "    sp   0000007fc0001f00  pc   0000005555501234  pstate 0000000060001000\n");
  TemporaryFile detail;
  {
    // The stream works on a duplicate, so fclose leaves the descriptor to TemporaryFile. The inner
    // scope matters: its end flushes the buffered lines, and without it the read below could find
    // an empty file.
    std::unique_ptr<FILE, int (*)(FILE*)> out(fdopen(dup(detail.fd), "w"), fclose);
    oxd_write_detail_registers(out.get(), regs);
  }
  std::string text;
  ASSERT_TRUE(android::base::ReadFileToString(detail.path, &text));
  // rfind with position 0 can match only at the start, so this checks that the text begins with
  // the x0 line.
  EXPECT_EQ(text.rfind("x0:0000000000001000, x1:0000000000001001, x2:0000000000001002, "
                       "x3:0000000000001003\n", 0),
            0u);
  // The leading newline pins sp to the start of a line.
  EXPECT_NE(text.find("\nsp:0000007fc0001f00, pc:0000005555501234, pstate:0000000060001000\n"),
            std::string::npos)
      << text;

  auto general = oxd_general_registers(regs);
  ASSERT_EQ(general.size(), 31u);
  // The last entry checks both ends of the numbering: index 30 is named x30 and holds 0x1000 + 30
  // = 0x101e.
  EXPECT_EQ(general[30].first, "x30");
  EXPECT_EQ(general[30].second, 0x101eu);
  std::unique_ptr<unwindstack::Regs> object = oxd_regs_object(regs);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->Arch(), unwindstack::ARCH_ARM64);
  // pc and sp come from words 32 and 31, so a block read with shifted words would fail here.
  EXPECT_EQ(object->pc(), 0x5555501234u);
  EXPECT_EQ(object->sp(), 0x7fc0001f00u);
}

TEST(ThreadRegs, ArchitectureIsTheProcesssNotTheBuilds) {
  EXPECT_STREQ(oxd_core_arch_of(183)->abi, "arm64");
  EXPECT_EQ(oxd_core_arch_of(183)->prstatus_size, 392u);
  // The same size as kUserRegsBytes, so one arm64 register set fills a block exactly.
  EXPECT_EQ(oxd_core_arch_of(183)->regs_size, 272u);
  EXPECT_EQ(oxd_core_arch_of(40), nullptr);  // 32-bit ARM: no cores of it
  // This test's own process.
  EXPECT_EQ(&oxd_process_arch(getpid()), &oxd_native_arch());
}

// An arm64 snapshot unwound on any machine: the first frame is placed in
// the program's mapping, and PROCESS_REGS has the arm64 register lines.
TEST(ThreadRegs, Arm64SnapshotUnwindsOffline) {
  oxd_thread_snapshot snapshot;
  snapshot.regs = RecordedArm64();
  snapshot.maps =
      "5555500000-5555502000 r-xp 00000000 fd:00 9  /system/bin/victim\n"
      "7fc0000000-7fc0002000 rw-p 00000000 00:00 0  [stack]\n";
  // The stack holds only zeros, so it offers no return addresses; the test checks just the first
  // frame, which comes from pc itself.
  snapshot.stack.assign(256, 0);
  TemporaryDir package;
  auto record = std::make_unique<oxd_report_record>();
  // The package directory goes in through db_path, and PROCESS_REGS is expected there afterwards.
  snprintf(record->db_path, sizeof(record->db_path), "%s", package.path);
  std::string text = ne_unwind_snapshot(record.get(), snapshot);
  // The frame shows pc relative to the mapping: 0x5555501234 - 0x5555500000 = 0x1234, with file
  // offset 0.
  EXPECT_EQ(text.rfind("    #00 pc 0000000000001234  /system/bin/victim", 0), 0u) << text;
  std::string regs;
  ASSERT_TRUE(
      android::base::ReadFileToString(std::string(package.path) + "/PROCESS_REGS", &regs));
  EXPECT_NE(regs.find("x30 000000000000101e"), std::string::npos) << regs;
  EXPECT_NE(regs.find("sp  0000007fc0001f00  pc  0000005555501234"), std::string::npos) << regs;
}

}  // namespace
