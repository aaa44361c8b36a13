// The configuration library as a client sees it: each case runs the plain-C
// probe in a process of its own (the table loads once per process), with
// the stand-in libraries found by name through LD_LIBRARY_PATH and the
// property store in a folder of the test.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test_support.h"

#ifndef QDPX_CONFIG_EMULATOR
// Must be a string literal, even when empty, because it is joined to the neighbouring literals
// when the command is built; with "" the shell runs the probe directly.
#define QDPX_CONFIG_EMULATOR ""
#endif

namespace {

using qdpx_elf_test::RunTool;
using qdpx_elf_test::TempDir;
using qdpx_elf_test::WriteFile;

constexpr char kStandard[] = QDPX_CORVEX_DIR "/standard";
constexpr char kEmpty[] = QDPX_CORVEX_DIR "/empty";
constexpr char kOversize[] = QDPX_CORVEX_DIR "/oversize";
constexpr char kData[] = QDPX_CONFIG_DATA_DIR;
// No library is found here, so dlopen fails and only entry 0's low word can be nonzero.
constexpr char kNone[] = "/nonexistent";
// A marker that is compared by content and never written as a value; such a case has no property
// file, so the reader falls back to its default "0".
constexpr char kUnset[] = "<unset>";

// The stand-in data library's entry i in hex.
std::string DataEntryHex(int i) {
  // The pieces add up to 22 + 6 + 12 + 10 + 62 = 112 hex digits, one 56-byte entry. The first
  // three take 40 digits, so the text starts at byte 20, where ConfigEntry has its text field. The
  // last text byte is 0x30 + i, a digit character for i from 0 to 9.
  char mid[16];
  std::snprintf(mid, sizeof(mid), "%02x%02x50", i, i);
  char text[16];
  std::snprintf(text, sizeof(text), "6366672d%02x", 0x30 + i);
  return std::string(22, '0') + mid + std::string(12, '0') + text + std::string(62, '0');
}

// The commands of one case share a process and its table, so their order matters: destroy sits
// between two reads to show that the table outlives the library, and threads comes first because
// an earlier read would already have filled the table.
TEST(QdpxConfig, ProbeCases) {
  struct Case {
    const char* what;
    std::string libdirs;
    const char* property;
    const char* commands;
    std::string expected;
  };
  const std::string data = std::string(kData);
  // Each command gives one line of expected output. stroff:3 is 3 entries of 56 bytes, 168; size
  // is 10 entries, 560; query:112 copies exactly two entries. A query that copies nothing still
  // prints its count and a space, hence "0 " before the newline.
  const std::vector<Case> cases = {
      {"property unset: entry 0's low word is 0, its high word and other entries as delivered",
       kStandard, kUnset, "u32:0 u64:0 u64:3 str:3 stroff:3",
       "0x0\n0xc0de000000000000\n0xc0de000300001003\n[hw-entry-3]\n168\n"},
      {"hexadecimal property", kStandard, "0x1F", "u32:0 u64:0", "0x1f\n0xc0de00000000001f\n"},
      {"decimal property", kStandard, "31", "u32:0", "0x1f\n"},
      {"upper-case X reads as decimal", kStandard, "0X1F", "u32:0", "0x0\n"},
      {"decimal up to the first non-digit", kStandard, "12abc", "u32:0", "0xc\n"},
      {"size 0 gives an all-zero table", kEmpty, "7", "u32:0 u64:0 u64:5 str:5", "0x7\n0x7\n0x0\n[]\n"},
      {"no hardware library: zero table, property still read", kNone, "0x10", "u32:0 u64:1 str:1",
       "0x10\n0x0\n[]\n"},
      {"oversize delivery keeps 256 entries", kOversize, kUnset, "u64:255 u64:256 str:300 u32:4000000000",
       "0xc0de00ff000010ff\n0x0\n[]\n0x0\n"},
      {"destroy closes once, the table stays readable", kStandard, kUnset, "u32:1 destroy destroy u32:1",
       "0x1001\n0\n0\n0x1001\n"},
      {"destroy before any read", kStandard, kUnset, "destroy", "0\n"},
      {"threads reading their first key together load once", kStandard, kUnset, "threads:32 u32:1",
       "1\n0x1001\n"},
      {"config data: size and copies", data, kUnset, "size query:112 query:0",
       "560\n112 " + DataEntryHex(0) + DataEntryHex(1) + "\n0 \n"},
      {"config data: a request past the table copies the table", data, kUnset, "query:1000",
       [] {
         // The request for 1000 bytes is cut to the table's 560, so the count is followed by all
         // ten entries.
         std::string all = "560 ";
         for (int i = 0; i < 10; ++i) all += DataEntryHex(i);
         return all + "\n";
       }()},
      {"config data library missing", kStandard, kUnset, "size query:56", "0\n0 \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir props;
    // The comparison goes through std::string, since comparing the two char pointers would test
    // addresses instead of text.
    if (std::string(c.property) != kUnset) {
      const std::string v = c.property;
      WriteFile(props.path("debug.qdpx.GBL_MsgFlag"), {reinterpret_cast<const uint8_t*>(v.data()), v.size()});
    }
    // The variables are set in front of the command, so they apply to this one run and not to the
    // test process or later cases.
    std::string command = "LD_LIBRARY_PATH='" + c.libdirs + "' QV_PROPERTY_ROOT='" + props.path("") + "' " +
                          QDPX_CONFIG_EMULATOR " '" + QDPX_CONFIG_PROBE + "' '" + QDPX_CONFIG_LIBRARY + "'";
    // Splits the commands at single spaces, each word becoming one probe argument. Words are
    // passed unquoted, so they must not hold characters special to the shell.
    for (const char* p = c.commands; *p != '\0';) {
      const char* end = p;
      while (*end != '\0' && *end != ' ') ++end;
      command += " " + std::string(p, end);
      p = *end == ' ' ? end + 1 : end;
    }
    const auto r = RunTool(command);
    EXPECT_EQ(r.status, 0) << r.text;
    EXPECT_EQ(r.text, c.expected);
  }
}

TEST(QdpxConfig, ExportsCarryTheirVersions) {
  std::map<std::string, std::string> expected;
  for (const char* fn : {"cfgReadKeyU32", "cfgReadKeyU64", "cfgReadKeyStr", "cfg_queryConfigSize", "cfg_queryConfig",
                         "cfgDestroy", "cfgCreate", "isCfgInit", "checkKeyStrExist"}) {
    expected[fn] = "@@QDPX_CONFIG_QRN";
  }
  expected["cfgVersion"] = "@@QDPX_CONFIG_QRN_1.1.3";
  // Comparing whole maps makes an extra export fail the test as well as a missing one or a wrong
  // version.
  EXPECT_EQ(qdpx_elf_test::DefinedExports(QDPX_CONFIG_LIBRARY), expected);
}

}  // namespace
