// The report of a DDR stress run, written to the report file.
#pragma once

#include <string>
#include <string_view>

namespace ddrcheck {

enum class Mode { kRun = 1, kFile = 2 };

inline constexpr char kDefaultResultFile[] = "/data/local/tmp/infoDDR.txt";
inline constexpr char kReportFile[] = "/data/local/tmp/ddrcheck.log";

struct Settings {
  Mode mode = Mode::kFile;
  std::string result_file = kDefaultResultFile;
};

// Prints the verdict, failure details and test time of a stress output
// (marker: the line that opens the failure statistics) on standard output.
void PrintAnalysis(std::string_view output, std::string_view marker, bool time_after_marker);

// Writes the whole report to the report file, then puts standard output
// back on the console.
void WriteReport(const Settings& settings);

}  // namespace ddrcheck
