/*
 * Builds the report by pointing standard output at the report file and letting ordinary print
 * calls fill it. The text to judge comes from a saved result file or from running the stress tool,
 * and a marker string in it decides between fail and pass. The vendor and density lines close the
 * report in either mode. Since descriptor 1 is process-wide, whatever is printed while the
 * redirection lives lands in the file.
 */
#include "ddr_report.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <android-base/unique_fd.h>

#include "ddr_info.h"
#include "factory_support/device_node.h"
#include "factory_support/program_runner.h"

namespace ddrcheck {
namespace {

constexpr size_t kReadLimit = 32768;
constexpr size_t kValueLimit = 64;
constexpr size_t kErrorLineLimit = 256;
constexpr char kFileMarker[] = "Buffer Failure Stats:";
constexpr char kRunMarker[] = "Buffer Failure State:";

// The text after key up to (not including) any of the stop characters, at
// most limit characters; nullopt when key is missing.
std::optional<std::string> ValueAfter(std::string_view text, std::string_view key,
                                      std::string_view stops, size_t limit) {
  size_t at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + key.size());
  // Without a stop character the search yields npos, so the minimum falls back to limit, and
  // substr then cuts at the end of the text.
  size_t end = std::min(rest.find_first_of(stops), limit);
  return std::string(rest.substr(0, end));
}

void PrintFailureDetails(std::string_view details) {
  auto pare = ValueAfter(details, "Analzing", "\n", kValueLimit);
  if (!pare) {
    printf("%s:%d err:strstr fail\n", __func__, __LINE__);
    return;
  }
  printf("err pare: %s\n", pare->c_str());
  // The fields are searched within this one line, so a later error line cannot supply a missing
  // value.
  auto line = ValueAfter(details, "***err**", "\n", kErrorLineLimit);
  if (!line) {
    printf("%s:%d err:strstr: err information miss\n", __func__, __LINE__);
    return;
  }
  struct Field {
    const char* key;
    const char* name;
    const char* stops;
  };
  // Each field has its own stop: "offset=0x100, expect=0xAA" needs the comma for the first, a
  // space for the next. The mask runs to the end of the line, whose newline is already cut off.
  constexpr Field kFields[] = {
      {"offset=", "offset", ","},
      {"expect=", "shadow_expect", " "},
      {"workbuf=", "workbuf", " "},
      {"mask=", "err_mask", "\n"},
  };
  for (const Field& f : kFields) {
    auto value = ValueAfter(*line, f.key, f.stops, kValueLimit);
    if (!value) {
      printf("%s:%d err:strstr fail\n", __func__, __LINE__);
      // A missing field costs only its own line; the others are still printed.
      continue;
    }
    printf("%s: %s\n", f.name, value->c_str());
  }
}

void PrintPassDetails() {
  puts("err pare: N/A");
  puts("offset: N/A");
  puts("shadow_except: N/A");
  puts("workbuf: N/A");
  puts("err_mask: N/A");
}

std::optional<std::string> ReadResultFile(const std::string& path) {
  factory::NodeError error;
  auto text = factory::ReadNode(path, kReadLimit, &error);
  if (!text) {
    printf(error == factory::NodeError::kOpen ? "%s:%d err:fopen fail\n"
                                              : "%s:%d err:fread fail\n",
           __func__, __LINE__);
  }
  return text;
}

// Puts standard output on the report file for as long as it lives; then on
// the console, or back where it was when there is no console to open (so
// later option output is not lost).
class ReportOutput {
 public:
  ReportOutput() {
    // Text buffered so far belongs to the old output and would otherwise end up in the report.
    fflush(stdout);
    saved_.reset(dup(STDOUT_FILENO));
    android::base::unique_fd report(
        open(kReportFile, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    ok_ = report >= 0 && dup2(report.get(), STDOUT_FILENO) >= 0;
    if (!ok_) printf("%s:%d err:freopen fail\n", __func__, __LINE__);
  }
  ~ReportOutput() {
    if (!ok_) return;
    // The flush must precede the switch, or the tail of the report would go to the console.
    fflush(stdout);
    android::base::unique_fd console(open("/dev/console", O_WRONLY | O_NOCTTY | O_CLOEXEC));
    dup2(console >= 0 ? console.get() : saved_.get(), STDOUT_FILENO);
  }
  ReportOutput(const ReportOutput&) = delete;
  ReportOutput& operator=(const ReportOutput&) = delete;
  bool ok() const { return ok_; }

 private:
  android::base::unique_fd saved_;
  bool ok_ = false;
};

}  // namespace

void PrintAnalysis(std::string_view output, std::string_view marker, bool time_after_marker) {
  size_t at = output.find(marker);
  std::string_view time_text = output;
  if (at != std::string_view::npos) {
    puts("result: fail\n");
    std::string_view details = output.substr(at + marker.size());
    PrintFailureDetails(details);
    // A result file can carry a time before the marker as well; searching from the marker picks
    // the one that follows the failure.
    if (time_after_marker) time_text = output.substr(at);
  } else {
    puts("result: pass\n");
    PrintPassDetails();
  }
  auto time = ValueAfter(time_text, "test time=", ",\n", kValueLimit);
  if (time) {
    printf("%s: %s\n", "test_time", time->c_str());
  } else {
    printf("%s:%d err:strstr fail\n", __func__, __LINE__);
  }
}

void WriteReport(const Settings& settings) {
  // Must stay in scope until the last print, because its destructor is what puts standard output
  // back.
  ReportOutput report;
  if (!report.ok()) return;
  if (settings.mode == Mode::kFile) {
    // A result file that does not exist counts as a run not done, and the vendor and density lines
    // still follow.
    if (access(settings.result_file.c_str(), F_OK) != 0) {
      puts("result: undo\n");
    } else if (auto text = ReadResultFile(settings.result_file)) {
      PrintAnalysis(*text, kFileMarker, true);
    }
  } else {
    // The time limit of 864000 seconds is ten days, so this call can block for that long.
    auto out = factory::CaptureProgramBytes({"QMESA_64", "-numThreads", "8", "-secs", "864000"},
                                            kReadLimit, true);
    if (!out) {
      printf("%s:%d err:popen fail\n", __func__, __LINE__);
    } else {
      PrintAnalysis(out->text, kRunMarker, false);
    }
  }
  printf("\n");
  PrintVendor();
  PrintDensity();
}

}  // namespace ddrcheck
