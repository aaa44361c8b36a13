// Memory areas from maps lines: addresses, inode, shared flag, and lines
// that are not maps lines.
#include "meminfo/procmeminfo.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace android::meminfo {
namespace {

TEST(ProcMemInfoTest, ParsesMapsLines) {
  struct Case {
    const char* what;
    const char* line;
    bool ok;
    Vma vma;
  };
  // Addresses are hexadecimal without a prefix, so "1000-3000" must come out as 0x1000 and 0x3000,
  // while the inode is decimal. The last letter of the permissions decides the shared flag: "rw-s"
  // is shared, "r-xp" is not.
  const Case cases[] = {
      {"private file", "1000-3000 r-xp 00000000 08:01 1234 /system/lib/libc.so", true,
       {0x1000, 0x3000, 1234, false}},
      {"anonymous, no path", "7f00-8000 rw-p 00000000 00:00 0", true, {0x7f00, 0x8000, 0, false}},
      {"shared", "5000-6000 rw-s 00001000 00:05 99 /dev/ashmem/x (deleted)", true,
       {0x5000, 0x6000, 99, true}},
      {"not a maps line", "garbage", false, {}},
      {"end before start", "3000-1000 r--p 00000000 00:00 0", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Vma vma{};
    ASSERT_EQ(ParseVma(c.line, &vma), c.ok);
    // A refused line says nothing about what vma holds afterwards, so the fields are compared for
    // accepted lines alone.
    if (c.ok) {
      EXPECT_EQ(vma.start, c.vma.start);
      EXPECT_EQ(vma.end, c.vma.end);
      EXPECT_EQ(vma.inode, c.vma.inode);
      EXPECT_EQ(vma.shared, c.vma.shared);
    }
  }
}

TEST(ProcMemInfoTest, WalksALiveProcess) {
  size_t areas = 0;
  EXPECT_TRUE(ProcMemInfo(getpid()).ForEachVmaFromMaps([&](const Vma&) { ++areas; }));
  // A loose lower bound, as the exact number of mappings differs between builds and runs.
  EXPECT_GT(areas, 5u);
  EXPECT_FALSE(ProcMemInfo(-1).ForEachVmaFromMaps([](const Vma&) {}));
}

}  // namespace
}  // namespace android::meminfo
