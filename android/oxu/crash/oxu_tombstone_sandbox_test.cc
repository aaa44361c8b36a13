// The daemon's tombstone of a real crash, written inside the device sandbox,
// against gdb's own view of the same crash.
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gdb_reference.h"
#include "oxd_sandbox_test_support.h"

namespace {

using namespace oxd_sandbox;

TEST(OxdTombstone, RealCrashIsNamedAsGdbSeesIt) {
  std::string program = std::string(OXU_TESTING_DIR) + "/oxu_crashing_program";
  oxu_test::GdbCrash gdb = oxu_test::GdbRun(program);
  const std::string& gdb_signal = gdb.signal;
  const std::vector<std::string>& gdb_frames = gdb.functions;
  ASSERT_GE(gdb_frames.size(), 3u) << "gdb gave no backtrace";
  ASSERT_EQ(gdb_signal, "SIGSEGV");

  DeviceSandbox box;
  ASSERT_TRUE(box.ok()) << box.error();
  auto result = box.Run({"/usr/bin/env", std::string("OXD_NODE_ROOT=") + kNodeRoot,
                         std::string(OXU_TESTING_DIR) + "/oxu_tombstone_probe", program});
  ASSERT_TRUE(result.exited_ok()) << result.err;
  EXPECT_EQ(result.out, "/data/tombstones/tombstone_00\n");
  std::string tombstone;
  ASSERT_TRUE(box.ReadFile("/data/tombstones/tombstone_00", &tombstone));

  EXPECT_NE(tombstone.find("signal 11 (" + gdb_signal + "), code 1 (SEGV_MAPERR), fault addr 0x10\n"),
            std::string::npos)
      << tombstone;
  EXPECT_NE(tombstone.find(">>> " + program + " <<<\n"), std::string::npos);
  // The first frames name the functions gdb names, innermost first.
  for (size_t i = 0; i < 3; ++i) {
    char prefix[32];
    snprintf(prefix, sizeof(prefix), "    #%02zu pc ", i);
    size_t at = tombstone.find(prefix);
    ASSERT_NE(at, std::string::npos) << "no frame " << i;
    std::string line = tombstone.substr(at, tombstone.find('\n', at) - at);
    EXPECT_NE(line.find(program + " (" + gdb_frames[i] + "+"), std::string::npos) << line;
  }
  // The fault lies below every mapping; the program's code is mapped r-x.
  EXPECT_NE(tombstone.find("memory map: (fault address prefixed with --->)\n"
                           "--->Fault address falls at 00000000'00000010 before any mapped regions\n"),
            std::string::npos);
  EXPECT_TRUE(std::regex_search(tombstone, std::regex(" r-x +[0-9a-f]+ +[0-9a-f]+  " + program + "\n")));
  EXPECT_NE(tombstone.find("\ncode around pc:\n"), std::string::npos);
}

}  // namespace
