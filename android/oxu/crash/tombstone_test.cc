// Tombstone pieces that do not need a crashed process: memory dumps over a
// file standing for process memory, the memory map with a fault address,
// the signal line and the choice of the tombstone file.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "tombstone.h"
#include "tombstone_sections.h"
#include "tombstone_signal.h"

namespace {

using android::base::unique_fd;

// Collects what the sink writes.
class Sink {
 public:
  Sink() : fd_(memfd_create("tombstone", MFD_CLOEXEC)) { log_.tfd = fd_.get(); }
  log_t* log() { return &log_; }
  std::string Text() {
    std::string text;
    lseek(fd_.get(), 0, SEEK_SET);
    android::base::ReadFdToString(fd_.get(), &text);
    return text;
  }

 private:
  unique_fd fd_;
  log_t log_;
};

// Process memory as a sparse file: bytes 'A'... from `from` for `len` bytes.
unique_fd Memory(uint64_t from, size_t len) {
  unique_fd fd(memfd_create("memory", MFD_CLOEXEC));
  std::string bytes;
  for (size_t i = 0; i < len; ++i) bytes += static_cast<char>('A' + i % 26);
  pwrite64(fd.get(), bytes.data(), bytes.size(), static_cast<off64_t>(from));
  return fd;
}

TEST(TombstoneSections, MemoryDumpsStartWhereTheAddressSays) {
  const struct {
    uint64_t address;
    const char* first_line;  // "" when nothing is dumped
  } cases[] = {
      {4127, "    0000000000001018 "},
      {4128, "    0000000000001000 "},
      {4000, ""},
  };
  unique_fd memory = Memory(4096, 1024);
  for (const auto& c : cases) {
    Sink sink;
    oxu_dump_memory(sink.log(), memory.get(), c.address, "memory near x%d:", 3);
    std::string text = sink.Text();
    if (*c.first_line == '\0') {
      EXPECT_EQ(text, "") << c.address;
      continue;
    }
    EXPECT_EQ(text.rfind("\nmemory near x3:\n", 0), 0u) << text;
    EXPECT_NE(text.find(std::string("\n") + c.first_line), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 16) << text;
  }
}

TEST(TombstoneSections, ShortReadShowsMissingWordsAsMinusSigns) {
  // 100 readable bytes: 12 whole words (the second read adds the last 4
  // bytes, still no whole word), then minus signs and dots.
  unique_fd memory = Memory(8192, 100);
  Sink sink;
  oxu_dump_memory(sink.log(), memory.get(), 8192 + 32, "code around pc:");
  std::string text = sink.Text();
  EXPECT_NE(text.find("    0000000000002050 4a49484746454443 5251504f4e4d4c4b  CDEFGHIJKLMNOPQR\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("    0000000000002060 ---------------- ----------------  ................\n"),
            std::string::npos);
  EXPECT_NE(text.find("    0000000000002000 4847464544434241 504f4e4d4c4b4a49  ABCDEFGHIJKLMNOP\n"),
            std::string::npos);
}

class FakeMap : public BacktraceMap {
 public:
  FakeMap() : BacktraceMap(0) {}
  void Add(uint64_t start, uint64_t end, int flags, const std::string& name, uint64_t bias = 0) {
    backtrace_map_t entry;
    entry.start = start;
    entry.end = end;
    entry.flags = flags;
    entry.name = name;
    entry.load_bias = bias;
    maps_.push_back(entry);
  }
  bool Build() override { return true; }
};

TEST(TombstoneSections, MemoryMapMarksTheFaultAddress) {
  FakeMap map;
  map.Add(0x1000, 0x2000, PROT_READ, "/system/bin/a");
  map.Add(0x3000, 0x5000, PROT_READ | PROT_EXEC, "/system/lib64/libb.so", 0x100);
  map.Add(0x5000, 0x6000, PROT_READ | PROT_WRITE, "");
  const std::string first = "    00000000'00001000-00000000'00001fff r--         0      1000  /system/bin/a\n";
  const std::string second =
      "00000000'00003000-00000000'00004fff r-x         0      2000  /system/lib64/libb.so "
      "(load bias 0x100)\n";
  // An unnamed mapping is shown by the map's own name for it.
  const std::string third =
      "00000000'00005000-00000000'00005fff rw-         0      1000  <anonymous:0000000000005000>";
  const struct {
    const char* what;
    bool known;
    uint64_t address;
    std::string expected;
  } cases[] = {
      {"no fault address", false, 0, "\nmemory map:\n" + first + "    " + second + "    " + third + "\n"},
      {"below every mapping", true, 0x10,
       "\nmemory map: (fault address prefixed with --->)\n"
       "--->Fault address falls at 00000000'00000010 before any mapped regions\n" +
           first + "    " + second + "    " + third + "\n"},
      {"between two mappings", true, 0x2800,
       "\nmemory map: (fault address prefixed with --->)\n" + first +
           "--->Fault address falls at 00000000'00002800 between mapped regions\n    " + second +
           "    " + third + "\n"},
      {"inside the third mapping", true, 0x5008,
       "\nmemory map: (fault address prefixed with --->)\n" + first + "    " + second + "--->" +
           third + "\n"},
      {"above every mapping", true, 0x9000,
       "\nmemory map: (fault address prefixed with --->)\n" + first + "    " + second + "    " +
           third + "\n--->Fault address falls at 00000000'00009000 after any mapped regions\n"},
  };
  for (const auto& c : cases) {
    Sink sink;
    oxu_dump_all_maps(&map, sink.log(), c.known, c.address);
    EXPECT_EQ(sink.Text(), c.expected) << c.what;
  }
}

TEST(TombstoneSignal, SignalLineNamesCodeAndAddress) {
  const struct {
    int signal, code;
    uint64_t addr;
    const char* line;
  } cases[] = {
      {11, 1, 0x10, "signal 11 (SIGSEGV), code 1 (SEGV_MAPERR), fault addr 0x10\n"},
      {11, -6, 0x10, "signal 11 (SIGSEGV), code -6 (SI_TKILL), fault addr --------\n"},
      {8, 14, 0x40, "signal 8 (SIGFPE), code 14 (FPE_FLTUNK), fault addr 0x40\n"},
      {5, 0x305, 0, "signal 5 (SIGTRAP), code 773 (PTRACE_EVENT_CLONE), fault addr 0x0\n"},
      {5, 0x8005, 0, "signal 5 (SIGTRAP), code 32773 (PTRACE_EVENT_STOP), fault addr 0x0\n"},
      {6, 0x80, 0, "signal 6 (SIGABRT), code 128 (SI_KERNEL), fault addr --------\n"},
      {13, 99, 0, "signal 13 (SIGPIPE), code 99 (?), fault addr --------\n"},
  };
  for (const auto& c : cases) {
    Sink sink;
    oxu_siginfo info = {1, c.signal, 0, c.code, c.addr};
    oxu_dump_signal_info(sink.log(), c.signal, info);
    EXPECT_EQ(sink.Text(), c.line);
  }
}

TEST(TombstoneSlot, FreeSlotFirstThenTheOldest) {
  const struct {
    const char* what;
    std::vector<int> present;        // slots that exist, all of the same age
    int older;                       // a slot made older than the rest, -1 none
    const char* chosen;
  } cases[] = {
      {"empty folder", {}, -1, "tombstone_00"},
      {"a gap is filled before any reuse", {0, 1, 2, 4, 5, 6, 7, 8, 9}, 0, "tombstone_03"},
      {"all present and equal: the lowest", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, -1, "tombstone_00"},
      {"all present: the oldest", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 6, "tombstone_06"},
  };
  for (const auto& c : cases) {
    TemporaryDir dir;
    for (int slot : c.present) {
      std::string name = std::string(dir.path) + "/tombstone_0" + std::to_string(slot);
      ASSERT_TRUE(android::base::WriteStringToFile("old", name));
      struct timespec times[2] = {{1000000, 0}, {slot == c.older ? 500000 : 1000000, 0}};
      utimensat(AT_FDCWD, name.c_str(), times, 0);
    }
    std::string path;
    unique_fd fd = oxu_open_tombstone_slot(dir.path, &path);
    ASSERT_GE(fd, 0) << c.what;
    EXPECT_EQ(path, std::string(dir.path) + "/" + c.chosen) << c.what;
    struct stat st;
    ASSERT_EQ(fstat(fd.get(), &st), 0);
    EXPECT_EQ(st.st_size, 0) << c.what;  // reused files start empty
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
  }
}

}  // namespace
