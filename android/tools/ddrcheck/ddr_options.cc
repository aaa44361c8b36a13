/*
 * Walks the command line once and acts on each option as it is met, so a setting affects only the
 * reports requested after it. One Settings object carries the mode and file name from the setting
 * options to the report writer.
 */
#include "ddr_options.h"

#include <stdio.h>
#include <string.h>

#include <string_view>

#include "ddr_info.h"
#include "ddr_report.h"

namespace ddrcheck {
namespace {

void PrintUsage() {
  printf(
      "Usage: ./ddrcheck [--help] [--verison] [--density] [--vendor] [--mode DDRCHECK/QMESA_FILE] "
      "[--file filename] [--run]\n"
      "Option:\n"
      "    --help: get help information.\n"
      "    --verison: get tool version.\n"
      "    --density: get ddr density.\n"
      "    --vendor: get ddr vendor.\n"
      "    --mode: set ddrcheck mode, default: analyse the file.\n"
      "    --file: 1.pare file and filename with path;2.filename is option.\n"
      "    --run: atomatic run qmesa tool and analyse the file.\n");
}

// Only a prefix is compared, so "DDRCHECKx" also selects run mode. An unknown word prints the
// usage and leaves the mode as it was.
void SetMode(const char* word, Settings* settings) {
  if (word == nullptr) {
    printf("default mode: QMESA_FILE\n");
    settings->mode = Mode::kFile;
  } else if (strncmp(word, "DDRCHECK", 8) == 0) {
    printf("set mode: DDRCHECK\n");
    settings->mode = Mode::kRun;
  } else if (strncmp(word, "QMESA_FIL", 9) == 0) {
    printf("set mode: QMESA_FILE\n");
    settings->mode = Mode::kFile;
  } else {
    printf("Usage: --mode QMESA_FILE/DDRCHECK\n");
  }
}

}  // namespace

int ProcessOptions(int argc, char** argv) {
  Settings settings;
  int processed = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    if (word.empty() || word[0] != '-') continue;  // a stray word is no option
    ++processed;
    // The optional value of --file and --mode is given as --file=NAME or as
    // the next word when that word is not itself an option.
    const char* value = nullptr;
    bool value_in_word = false;
    if (size_t eq = word.find('='); eq != std::string_view::npos && word.substr(0, 2) == "--") {
      // For "--mode=DDRCHECK" the value points at "DDRCHECK" inside argv and the word shrinks to
      // "--mode"; argv outlives the loop, so no copy is needed.
      value = argv[i] + eq + 1;
      word = word.substr(0, eq);
      value_in_word = true;
    } else if (i + 1 < argc && argv[i + 1][0] != '-') {
      value = argv[i + 1];
    }
    const bool takes_value = word == "--file" || word == "--mode";
    if (value_in_word && !takes_value) word = "";  // --help=x and the like
    // The next word is skipped only when it was used as a value; after "--density" it is visited
    // and passed over as a stray word.
    if (takes_value && value != nullptr && !value_in_word) ++i;
    if (word == "--help") {
      PrintUsage();
    } else if (word == "--version") {
      printf("*****ddrcheck version*****\n");
      printf("v1.0: analyse the qmesa file or execute the qmesa tool and analyse.\n");
    } else if (word == "--density") {
      PrintDensity();
    } else if (word == "--vendor") {
      PrintVendor();
    } else if (word == "--file") {
      if (value != nullptr) settings.result_file = value;
      printf("file_name: %s\n", settings.result_file.c_str());
    } else if (word == "--mode") {
      SetMode(value, &settings);
    } else if (word == "--run") {
      WriteReport(settings);
    } else {
      printf("operate is fail\n");
    }
    fflush(stdout);
  }
  // Stray words are not counted, so a command line holding nothing else still writes a report.
  if (processed == 0) WriteReport(settings);
  return processed;
}

}  // namespace ddrcheck
