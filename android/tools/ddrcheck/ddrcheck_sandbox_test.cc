// ddrcheck in the device sandbox: its command lines, what it prints before
// it detaches and the report it leaves.
#include <regex>
#include <string>
#include <vector>

#include <device_sandbox/device_sandbox.h>
#include <gtest/gtest.h>

#include "program_doubles.h"

namespace {

using factory_testing::Calls;
using factory_testing::InstallDouble;
using factory_testing::WriteDeviceFile;
using qv_android::DeviceSandbox;

// Passed to the program as QV_DEVICE_PROC, which makes it read "/proc/mv" from
// "/vendor/devproc/mv".
constexpr char kDeviceProc[] = "/vendor/devproc";
constexpr char kReport[] = "/data/local/tmp/ddrcheck.log";

// Error lines carry the source line; the tests do not pin it.
std::string WithoutLineNumbers(const std::string& text) {
  // Turns "PrintVendor:258: open fail" into "PrintVendor:N: open fail". The group puts back the
  // colon, if there was one, and the space, so both styles of error line keep their shape.
  return std::regex_replace(text, std::regex(":[0-9]+(:? )"), ":N$1");
}

struct File {
  std::string path;
  std::string content;
};

// One run of the program: the files placed beforehand, the arguments, and what must be seen
// afterwards. The calls list holds the expected command lines of the stress tool, and stays empty
// where the tool must not be started.
struct Case {
  const char* what;
  std::vector<std::string> args;
  std::vector<File> files;
  std::string qmesa_body;  // shell text of the stress tool double
  std::string out;         // before the report, lines without line numbers
  std::string report;      // "" when no report is expected
  std::vector<std::string> calls;
};

// 5800000 lies above the 4 GB bound and within the 6 GB one. The second line shows that the number
// ends at the newline.
const std::string kMemInfo6Gb = "MemTotal:        5800000 kB\nMemFree: 1 kB\n";
// Holds a time on each side of the marker, 12h and 2h, so that a report showing 2h proves the
// search began at the marker. The space after "Analzing" is kept in the value, which is why the
// expected line has two spaces before walk1.
const std::string kFailureFile =
    "test time=12h, loops=3\n"
    "Buffer Failure Stats:\n"
    "Analzing walk1\n"
    "***err** offset=0x100, expect=0xAA workbuf=0xAB mask=0x01\n"
    "test time=2h, more\n";

// Runs each command line from start to finish and checks console text, report and tool calls
// together. The bad options case shows how values are paired: "--mode OTHER" prints the usage,
// while "--mode" followed by "--version" has no value and selects the default mode.
TEST(DdrcheckSandbox, CommandLinesAndReports) {
  const Case cases[] = {
      {"no option and no result file: an undone report",
       {},
       {{"/vendor/devproc/mv", "0x13 0x1\n"}, {"/vendor/devproc/meminfo", kMemInfo6Gb}},
       "",
       "",
       "result: undo\n\n\nddr_vendor:CHANGXIN\nddrTotal: 6GB\n",
       {}},
      {"vendor and density lines; a size below every class",
       {"--vendor", "--density"},
       {{"/vendor/devproc/mv", "0x01\n"},
        {"/vendor/devproc/meminfo", "MemTotal:   700000 kB\n"}},
       "",
       "ddr_vendor:SAMSUNG\nthe ddr density low or high!\nddrTotal: 0GB\n",
       "",
       {}},
      {"a failed run in a named result file",
       {"--file", "/data/local/tmp/r.txt", "--run"},
       {{"/data/local/tmp/r.txt", kFailureFile},
        {"/vendor/devproc/mv", "0xfe"},
        {"/vendor/devproc/meminfo", "MemTotal: 12000001 kB\n"}},
       "",
       "file_name: /data/local/tmp/r.txt\n",
       "result: fail\n\nerr pare:  walk1\noffset: 0x100\nshadow_expect: 0xAA\nworkbuf: 0xAB\n"
       "err_mask: 0x01\ntest_time: 2h\n\nddr_vendor:WDC\nddrTotal: 16GB\n",
       {}},
      {"run mode: the stress tool passes",
       {"--mode=DDRCHECK", "--run"},
       {{"/vendor/devproc/mv", "none"}, {"/vendor/devproc/meminfo", kMemInfo6Gb}},
       "echo 'test time=30s, ok'",
       "set mode: DDRCHECK\n",
       "result: pass\n\nerr pare: N/A\noffset: N/A\nshadow_except: N/A\nworkbuf: N/A\n"
       "err_mask: N/A\ntest_time: 30s\n\nddr_vendor:UNKNOWN\nddrTotal: 6GB\n",
       {"QMESA_64 -numThreads 8 -secs 864000"}},
      {"run mode: a failure on the tool's error stream without error details",
       {"--mode", "DDRCHECKx", "--run"},
       {{"/vendor/devproc/mv", "0x06"}, {"/vendor/devproc/meminfo", kMemInfo6Gb}},
       "echo 'Buffer Failure State:' >&2; echo 'Analzing bank3'",
       "set mode: DDRCHECK\n",
       "result: fail\n\nerr pare:  bank3\nPrintFailureDetails:N err:strstr: err information "
       "miss\nPrintAnalysis:N err:strstr fail\n\nddr_vendor:HYNIX\nddrTotal: 6GB\n",
       {"QMESA_64 -numThreads 8 -secs 864000"}},
      {"output after a report still reaches the caller without a console",
       {"--run", "--vendor"},
       {{"/vendor/devproc/mv", "0x05"}, {"/vendor/devproc/meminfo", kMemInfo6Gb}},
       "",
       "ddr_vendor:NANYA\n",
       "result: undo\n\n\nddr_vendor:NANYA\nddrTotal: 6GB\n",
       {}},
      {"bad options and a missing vendor node",
       {"-a", "--mode", "OTHER", "--mode", "--version", "--vendor", "--bogus", "--help=1"},
       {},
       "",
       "operate is fail\nUsage: --mode QMESA_FILE/DDRCHECK\ndefault mode: QMESA_FILE\n"
       "*****ddrcheck version*****\n"
       "v1.0: analyse the qmesa file or execute the qmesa tool and analyse.\n"
       "PrintVendor:N: open fail\noperate is fail\noperate is fail\n",
       "",
       {}},
  };
  for (const Case& c : cases) {
    // A new sandbox for each case keeps a report or a recorded call from leaking into the next
    // one.
    DeviceSandbox box;
    ASSERT_TRUE(box.ok()) << box.error();
    for (const File& f : c.files) ASSERT_TRUE(WriteDeviceFile(box, f.path, f.content)) << c.what;
    // The double is installed even for cases that read a file, so an unwanted start of the tool
    // would show up in the recorded calls.
    ASSERT_TRUE(InstallDouble(box, "QMESA_64", c.qmesa_body));
    // Going through env sets the variable for this one command and leaves the test process
    // unchanged.
    std::vector<std::string> argv = {"/usr/bin/env",
                                     std::string("QV_DEVICE_PROC=") + kDeviceProc, DDRCHECK_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // The detached worker keeps the output pipes until it ends, so Run
    // returns once the report is complete.
    auto result = box.Run(argv);
    // This is the status of the process that detaches, not of the worker, so even the case with
    // bad options exits with success.
    EXPECT_TRUE(result.exited_ok()) << c.what;
    EXPECT_EQ(WithoutLineNumbers(result.out), c.out) << c.what;
    std::string report;
    bool has_report = box.ReadFile(kReport, &report);
    // An empty expected text doubles as the statement that no report file may exist, as when only
    // --vendor and --density are given.
    EXPECT_EQ(has_report, !c.report.empty()) << c.what;
    EXPECT_EQ(WithoutLineNumbers(report), c.report) << c.what;
    EXPECT_EQ(Calls(box), c.calls) << c.what;
  }
}

// Checks the edges of the size classes and the spelling of vendor identifiers through the printed
// lines.
TEST(DdrcheckSandbox, DensityClassesAndVendorOrder) {
  struct Row {
    std::string mem_total;
    std::string vendor_bytes;
    std::string out;
  };
  // Pairs sit on both sides of a bound: 800000 is refused and 800001 is 1 GB, 2000000 is 2 GB and
  // 2000001 is 3 GB. The last row goes past the largest class, and its "0x0e" is unknown because
  // the table has only "0x0E".
  const Row rows[] = {
      {"800000", "0x03", "ddr_vendor:ELPIDA\nthe ddr density low or high!\nddrTotal: 0GB\n"},
      {"800001", "0xFF", "ddr_vendor:MICRON\nddrTotal: 1GB\n"},
      {"2000000", "0x1", "ddr_vendor:SAMSUNG\nddrTotal: 2GB\n"},
      {"2000001", "0x05", "ddr_vendor:NANYA\nddrTotal: 3GB\n"},
      {"8000000", "0x0E", "ddr_vendor:INTEL\nddrTotal: 8GB\n"},
      {"16000001", "0x0e", "ddr_vendor:UNKNOWN\nthe ddr density low or high!\nddrTotal: 0GB\n"},
  };
  // One sandbox serves all rows, since each row writes both node files again before its run.
  DeviceSandbox box;
  ASSERT_TRUE(box.ok()) << box.error();
  for (const Row& r : rows) {
    ASSERT_TRUE(WriteDeviceFile(box, "/vendor/devproc/mv", r.vendor_bytes));
    ASSERT_TRUE(WriteDeviceFile(box, "/vendor/devproc/meminfo",
                                "MemTotal:   " + r.mem_total + " kB\nMemFree: 3 kB\n"));
    auto result = box.Run({"/usr/bin/env", std::string("QV_DEVICE_PROC=") + kDeviceProc,
                           DDRCHECK_PATH, "--vendor", "--density"});
    // The text is compared as it stands, because no row expects an error line with a line number
    // in it.
    EXPECT_EQ(result.out, r.out) << r.mem_total;
  }
}

}  // namespace
