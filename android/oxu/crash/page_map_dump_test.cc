// The page-map dump of a live process (this test's own), for a mapping whose
// first page is present and the other two are not.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstring>
#include <string>

#include <android-base/file.h>
#include <gtest/gtest.h>

#include <cutils/properties.h>

#include "page_map_dump.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef UNDER_ADDRESS_SANITIZER
#define UNDER_ADDRESS_SANITIZER 0
#endif

TEST(PageMapDump, PresentAndAbsentPagesPerMapping) {
#if UNDER_ADDRESS_SANITIZER
  // The sanitizer (address or thread) reserves terabytes of shadow address
  // space, whose raw page map alone would be tens of gigabytes.
  GTEST_SKIP() << "not under a sanitizer's shadow memory";
#endif
  const size_t page = 4096;
  // Guard pages around the mapping keep the kernel from merging it.
  char* area = static_cast<char*>(
      mmap(nullptr, 5 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(area, MAP_FAILED);
  char* mapping = area + page;
  ASSERT_EQ(mprotect(mapping, 3 * page, PROT_READ | PROT_WRITE), 0);
  mapping[0] = 1;  // only the first page becomes present
  const uint64_t start = reinterpret_cast<uint64_t>(mapping), end = start + 3 * page;

  TemporaryDir package;
  ASSERT_EQ(generate_pagemap_data(package.path, "PROCESS_PAGEMAP", getpid(), true), 0);
  ASSERT_EQ(generate_pagemap_data(package.path, "PROCESS_PAGEMAP", getpid(), false), 0);
  const std::string prefix = std::string(package.path) + "/PROCESS_PAGEMAP.";
  const std::string pid = std::to_string(getpid());

  std::string raw;
  ASSERT_TRUE(android::base::ReadFileToString(prefix + "RAW-" + pid, &raw));
  char header[64];
  snprintf(header, sizeof(header), "[%12" PRIx64 "]----[%12" PRIx64 "]", start, end);
  size_t at = raw.find(header);
  ASSERT_NE(at, std::string::npos);
  uint64_t entries[3];
  ASSERT_GE(raw.size(), at + strlen(header) + sizeof(entries));
  memcpy(entries, raw.data() + at + strlen(header), sizeof(entries));
  EXPECT_TRUE(entries[0] >> 63);
  EXPECT_FALSE(entries[1] >> 63);
  EXPECT_FALSE(entries[2] >> 63);
  EXPECT_EQ(raw[at + strlen(header) + sizeof(entries)], '[');  // the next mapping's header

  std::string summary;
  ASSERT_TRUE(android::base::ReadFileToString(prefix + "SUMMARY_KPAGEFLAGS-" + pid, &summary));
  char block[512];
  snprintf(block, sizeof(block),
           "\n%s  [START]\n[%12" PRIx64 "] - [%12" PRIx64 "] [rw-p] : \n%s||\n[%12" PRIx64
           "] : %016" PRIx64 ", ",
           std::string(69, '=').c_str(), start, end, std::string(69, '-').c_str(), start,
           entries[0]);
  at = summary.find(block);
  ASSERT_NE(at, std::string::npos) << summary.substr(0, 600);
  size_t line_end = summary.find('\n', at + strlen(block));
  EXPECT_EQ(summary.substr(line_end, 4 + 69 + 10),
            "\n *\n" + std::string(69, '=') + "  [END] \n\n");
  struct stat st;
  ASSERT_EQ(stat((prefix + "RAW-" + pid).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // not readable by every app
  munmap(area, 5 * page);
}

// A process that reserves far more address space than it uses (here 3 GiB,
// untouched) is cut at the file bound, not dumped whole.
TEST(PageMapDump, FilesStopAtTheirBound) {
  TemporaryDir props;
  setenv("QV_PROPERTY_ROOT", props.path, 1);
  ASSERT_EQ(property_set("persist.vendor.qrn.oxu.pagemap.max_mb", "1"), 0);
  const size_t reserved = size_t{3} << 30;
  void* area = mmap(nullptr, reserved, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                    -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  TemporaryDir package;
  EXPECT_EQ(generate_pagemap_data(package.path, "PROCESS_PAGEMAP", getpid(), true), 0);
  munmap(area, reserved);
  unsetenv("QV_PROPERTY_ROOT");
  struct stat st;
  ASSERT_EQ(stat((std::string(package.path) + "/PROCESS_PAGEMAP.RAW-" + std::to_string(getpid()))
                     .c_str(),
                 &st),
            0);
  EXPECT_LE(st.st_size, 1 << 20);  // 3 GiB of pages would take 6 MiB
  EXPECT_GT(st.st_size, 0);
}

}  // namespace
