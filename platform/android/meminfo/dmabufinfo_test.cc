// The map reader over a prepared procfs and dma-buf sysfs folder.
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "dmabufinfo/dmabufinfo.h"

namespace android::dmabufinfo {
namespace {

TEST(DmaBufInfoTest, MapRefsMergeByInode) {
  // mkdtemp writes the unique name over the X's, so this must be a writable array.
  char dir[] = "/tmp/dmabufinfo.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::filesystem::path root = dir;
  std::filesystem::create_directories(root / "proc/10");
  std::filesystem::create_directories(root / "proc/20");
  std::filesystem::create_directories(root / "sys/77");
  // Differs from the 0x1000 bytes of each mapping of inode 77, so the size check can tell which
  // source was used.
  std::ofstream(root / "sys/77/size") << "8192\n";
  // Inode 77 appears twice to give two references, 78 has no sysfs entry, and the libc and
  // anonymous lines must be ignored.
  std::ofstream(root / "proc/10/maps")
      << "7f0000000000-7f0000001000 rw-s 00000000 00:0d 77   /dmabuf:gralloc\n"
         "7f0000001000-7f0000002000 rw-s 00000000 00:0d 77   /dmabuf:gralloc\n"
         "7f0000002000-7f0000005000 rw-s 00000000 00:0d 78   /dmabuf\n"
         "7f0000005000-7f0000006000 r-xp 00000000 08:01 99   /usr/lib/libc.so\n"
         "7ffd00000000-7ffd00001000 rw-p 00000000 00:00 0 \n";
  std::ofstream(root / "proc/20/maps")
      << "7f0000000000-7f0000001000 rw-s 00000000 00:0d 77   /dmabuf:\n";

  std::vector<DmaBuffer> buffers;
  ASSERT_TRUE(ReadDmaBufMapRefs(10, &buffers, root / "proc", root / "sys"));
  // Passing the same vector again must add process 20 to the existing entry for 77 and not create
  // a third one.
  ASSERT_TRUE(ReadDmaBufMapRefs(20, &buffers, root / "proc", root / "sys"));
  // There is no proc/30 folder, so both readers must fail and leave the list as it is.
  EXPECT_FALSE(ReadDmaBufMapRefs(30, &buffers, root / "proc", root / "sys"));
  EXPECT_FALSE(ReadDmaBufFdRefs(30, &buffers, root / "proc"));

  ASSERT_EQ(buffers.size(), 2u);
  EXPECT_EQ(buffers[0].inode(), 77u);
  EXPECT_EQ(buffers[0].size(), 8192u);  // from sysfs
  EXPECT_EQ(buffers[0].maprefs().at(10), 2);
  EXPECT_EQ(buffers[0].maprefs().at(20), 1);
  EXPECT_EQ(buffers[0].pids(), (std::set<pid_t>{10, 20}));
  EXPECT_TRUE(buffers[0].fdrefs().empty());
  EXPECT_EQ(buffers[1].inode(), 78u);
  EXPECT_EQ(buffers[1].size(), 0x3000u);  // the mapping's length
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace android::dmabufinfo
