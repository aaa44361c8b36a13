// Delay records: conversion by version, short reads, and the per-thread
// descriptor that is opened once and never retried.
#include "thread_delay.h"

#include <android-base/file.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace quor_runtime {
namespace {

// Builds exactly size bytes from 64-bit words in host byte order, cutting words that do not fit
// and padding with zeros. Record({2, 8000000}, 64) is 16 bytes of data and 48 of zeros.
std::string Record(std::vector<int64_t> words, size_t size) {
  std::string bytes(size, '\0');
  std::memcpy(bytes.data(), words.data(), std::min(size, words.size() * sizeof(int64_t)));
  return bytes;
}

TEST(ThreadDelayTest, DecodesByVersion) {
  struct Case {
    const char* what;
    std::vector<int64_t> words;
    size_t size;
    std::vector<int64_t> values;
  };
  // Word 0 selects the conversion. Division truncates toward zero, so 1999999 becomes 1. In the
  // 48-byte case only words 0 to 5 fit, so both 9000000 words are cut off and decode as 0.
  const Case cases[] = {
      {"version 0 gives zeros", {0, 5, 6, 7, 8, 9, 10, 11}, 64, {0, 0, 0, 0, 0, 0, 0}},
      {"version 1 copies words 1-5", {1, 5, 6, 7, 8, 9, 10, 11}, 64, {5, 6, 7, 8, 9, 0, 0}},
      {"version 2 divides to ms", {2, 5000000, 1999999, -3000000, 0, 1, 2000000, 7000000}, 64,
       {5, 1, -3, 0, 0, 2, 7}},
      {"48 bytes leave words 6 and 7 at 0", {2, 5000000, 0, 0, 0, 4000000, 9000000, 9000000},
       48, {5, 0, 0, 0, 4, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = Record(c.words, c.size);
    int64_t values[kDelayValues];
    DecodeDelayRecord(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), values);
    EXPECT_EQ(std::vector<int64_t>(values, values + kDelayValues), c.values);
  }
}

// One process-wide probe: the system-wide node exists in this proc root.
TEST(ThreadDelayTest, ReadsOncePerThreadAndNeverRetries) {
  TemporaryDir root;
  const std::string node = std::string(root.path) + "/zo_log/delay";
  ASSERT_EQ(mkdir((std::string(root.path) + "/zo_log").c_str(), 0755), 0);

  struct Case {
    const char* what;
    std::string record;
    bool read;
  };
  // 47 is one byte below kDelayRecordMin, the shortest read that is accepted.
  const Case cases[] = {
      {"full record", Record({2, 8000000}, 64), true},
      {"47 bytes leave the values", Record({2, 8000000}, 47), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The node must exist before the first thread reads: the first DelayNodePath call fixes the
    // choice for the whole process, and a missing file would select the per-thread path.
    ASSERT_TRUE(android::base::WriteStringToFile(c.record, node));
    bool read = false;
    // The -1 fill shows whether a rejected read left the values alone. An accepted record gives
    // 8000000 / 1000000 = 8.
    int64_t values[kDelayValues] = {-1, -1, -1, -1, -1, -1, -1};
    // A new thread starts with an empty descriptor slot and so opens the node at its beginning. A
    // reused descriptor would continue after the bytes already read.
    std::thread([&] { read = ReadThreadDelay(root.path, values); }).join();
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(values[0], c.read ? 8 : -1);
    EXPECT_EQ(DelayNodePath(root.path, 1), node);
  }

  // A thread whose open failed keeps the failure.
  std::thread([&] {
    int64_t values[kDelayValues];
    // Removed before this thread's first read, so its open fails. The slot then holds -1 plus the
    // bias of 2, which is not null and therefore counts as already opened.
    ASSERT_EQ(unlink(node.c_str()), 0);
    EXPECT_FALSE(ReadThreadDelay(root.path, values));
    ASSERT_TRUE(android::base::WriteStringToFile(Record({2, 8000000}, 64), node));
    // The node is readable again, so this failure comes from the descriptor kept in the slot, not
    // from the file.
    EXPECT_FALSE(ReadThreadDelay(root.path, values));
  }).join();
  // A new thread opens the node afresh.
  std::thread([&] {
    int64_t values[kDelayValues];
    EXPECT_TRUE(ReadThreadDelay(root.path, values));
  }).join();
}

}  // namespace
}  // namespace quor_runtime
