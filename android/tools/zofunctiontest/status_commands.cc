// Single-word status queries: node contents, properties and derived values.
#include <stdio.h>
#include <stdlib.h>

#include <android-base/properties.h>
#include <android-base/strings.h>

#include "commands.h"
#include "factory_support/device_node.h"

namespace zofunctiontest {
namespace {

using android::base::StartsWith;
using factory::ReadNode;

constexpr char kLockdownInfo[] = "/proc/tp_lockdown_info";

// An unreadable node prints as an empty line, so the caller still receives one line of output.
void PrintNode(const char* node) { PrintText(ReadNode(node).value_or("")); }

// The word of the line'th line (0-based) and column'th blank-separated
// column (0-based) of a text, "" when there is none.
std::string Field(const std::string& text, size_t line, size_t column) {
  // Split keeps empty lines, so blank lines count towards the line number.
  std::vector<std::string> lines = android::base::Split(text, "\n");
  if (line >= lines.size()) return "";
  std::vector<std::string> words = factory::Words(lines[line]);
  return column < words.size() ? words[column] : "";
}

void TouchSelfTest(CommandRunner& runner) {
  WakeScreenIfDark(runner);
  // The write requests the test and the read of the same node fetches its outcome, so the order
  // matters. Only the read decides: text beginning with "2" passes, and an unreadable node fails.
  factory::WriteNode("/proc/tp_selftest", "mmi");
  auto result = ReadNode("/proc/tp_selftest");
  puts(result && StartsWith(*result, "2") ? "pass" : "fail");
}

void TouchColour() {
  static const char* const kColours[] = {
      "White",  "Black",  "Red",    "Yellow",      "Green",       "Pink",         "Purple",
      "Golden", "Silver", "Gray",   "Sliver Blue", "Golden Blue", "Gradient Blue"};
  constexpr int kFirstCode = 31;
  std::string info = ReadNode(kLockdownInfo).value_or("");
  // The colour code is the two characters at offsets 4 and 5, read as decimal. "000033" gives 33,
  // index 33 - 31 = 2 and "Red". The 13 names cover codes 31 to 43. Shorter text or non-digits
  // give 0, hence a negative index and "NA", so new names must be added in code order.
  int code = info.size() >= 6 ? atoi(info.substr(4, 2).c_str()) : 0;
  int index = code - kFirstCode;
  puts(index >= 0 && index < static_cast<int>(std::size(kColours)) ? kColours[index] : "NA");
}

void SimCardStatus() {
  static const std::pair<const char*, const char*> kStates[] = {
      {"ABSENT,ABSENT", "0,0"},
      {"ABSENT,LOADED", "0,1"},
      {"LOADED,ABSENT", "1,0"},
      {"LOADED,LOADED", "1,1"}};
  const std::string state = android::base::GetProperty("gsm.sim.state", "");
  for (const auto& [text, value] : kStates) {
    // The property must equal one of the four pairs exactly; with any other state nothing is
    // printed.
    if (state == text) puts(value);
  }
}

void SimCardTray() {
  std::string pins = ReadNode("/sys/devices/platform/pinctrl/kd_gpio", 65536).value_or("");
  for (const std::string& line : android::base::Split(pins, "\n")) {
    if (!StartsWith(line, "140:")) continue;
    // The first line for pin 140 decides. The prefix "140: 100" is 8 characters long, so line[8]
    // is the character right after it: "140: 1001" prints 1 and "140: 1000" prints 0. The size
    // check guards that index, and a listing without the pin also prints 0.
    puts(StartsWith(line, "140: 100") && line.size() > 8 && line[8] == '1' ? "1" : "0");
    return;
  }
  puts("0");
}

void SdCard(CommandRunner& runner) {
  std::string storage = runner.ShellOutFixed("df | grep vold");
  // Takes the second column of the first matching df line, which is the total size. With no such
  // volume mounted the output is empty, Field returns "" and 0 is printed.
  std::string size = Field(storage, 0, 1);
  if (size.empty()) {
    puts("0");
  } else {
    printf("%skb\n", size.c_str());
  }
}

void Thermal() {
  std::string camera = ReadNode("/sys/class/thermal/thermal_zone45/temp").value_or("");
  std::string quiet = ReadNode("/sys/class/thermal/thermal_zone47/temp").value_or("");
  // Trimming removes the node's own newline, which would otherwise leave a blank line after each
  // value. An unreadable zone prints its label with nothing behind it.
  printf("cam_therm0=%s\n", android::base::Trim(camera).c_str());
  printf("quiet_therm=%s\n", android::base::Trim(quiet).c_str());
}

struct NodeWord {
  const char* word;
  const char* node;
};

// Words answered by printing one node unchanged. They are compared in full, and a query needing no
// processing can be added here without touching StatusWord.
constexpr NodeWord kNodeWords[] = {
    {"tplockdowninfo", kLockdownInfo},
    {"get_tp_selftest", "/data/vendor/touchpad"},
    {"mtflag", "/sdcard/mtmt_result.txt"},
    {"rmtflag", "/sdcard/rmtmt_result.txt"},
    {"fmtflag", "/sdcard/fmt_result.txt"},
    {"fqcmt", "/sdcard/fqcmt_result.txt"},
    {"typecstatus", "/sys/class/power_supply/usb/typec_cc_orientation"},
    {"audiojack", "/sys/devices/platform/accdet/driver/state"},
    {"batterycapacity", "/sys/class/power_supply/battery/capacity"},
    {"batteryvoltage", "/sys/class/power_supply/battery/voltage_now"},
    {"batterycurrent", "/sys/class/power_supply/battery/current_now"},
    {"batterytemp", "/sys/class/power_supply/battery/temp"},
    {"batteryid", "/sys/class/power_supply/bms/resistance_id"},
    {"usbvoltage", "/sys/class/power_supply/battery/voltage_now"},
    {"ufsid", "/sys/class/zo_memory/zo_memory_device/ufshcd0/dump_string_desc_serial"},
    {"memvendor", "/sys/class/zo_memory/zo_memory_device/ddr/ddr_vendor"},
    {"cpufrequency", "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"},
    {"cpuid", "/proc/serial_num"},
    {"emmcid", "/sys/class/block/mmcblk0/device/serial"},
};

}  // namespace

// Tries the table first and then the words that need their own code. The result says whether the
// word was recognised, not whether its query succeeded: an unreadable node still returns true.
bool StatusWord(CommandRunner& runner, const std::string& word) {
  for (const NodeWord& w : kNodeWords) {
    if (word == w.word) {
      PrintNode(w.node);
      return true;
    }
  }
  if (StartsWith(word, "getchargertype")) {
    PrintNode("/sys/class/power_supply/usb/real_type");
  } else if (word == "sensorinfo") {
    PrintText(runner.ShellOutFixed("dumpsys sensorservice | grep ver:"));
    // The shell reports the status of the last program in the pipeline, so this is grep's answer:
    // "pass" means at least one "ver:" line was found.
    runner.PrintVerdict();
  } else if (word == "nfccplc") {
    PrintText(runner.ShellOutFixed("pnscr -p ese_cplc | grep CPLC: | cut -b 7-90"));
  } else if (word == "nfcdieid") {
    PrintText(runner.ShellOutFixed("pnscr -p ndi | grep Die | cut -b 9-40"));
  } else if (word == "tp_selftest") {
    TouchSelfTest(runner);
  } else if (word == "tpcolor") {
    TouchColour();
  } else if (word == "thermal_factory") {
    Thermal();
  } else if (word == "otgstatus") {
    auto version = ReadNode("/sys/devices/platform/usb3_xhci/usb1/version");
    // Only the presence of text counts; the version itself is not examined.
    puts(version && !version->empty() ? "1" : "0");
  } else if (word == "chargerstatus") {
    auto status = ReadNode("/sys/class/power_supply/battery/status");
    // A prefix test is used because the node text may end in a newline. "Full" and "Not charging"
    // both print 0.
    puts(status && StartsWith(*status, "Charging") ? "1" : "0");
  } else if (word == "memorytype") {
    puts("EMMC");
  } else if (word == "ramsize" || word == "memorysize") {
    // Both sizes are the third column of /proc/mv, on the first line for ramsize and on the second
    // for memorysize. A missing field prints an empty line.
    puts(Field(ReadNode("/proc/mv").value_or(""), word == "ramsize" ? 0 : 1, 2).c_str());
  } else if (word == "sdcard") {
    SdCard(runner);
  } else if (word == "softwareversion") {
    puts(android::base::GetProperty("ro.build.version.internal", "").c_str());
  } else if (word == "boardid") {
    puts(android::base::GetProperty("ro.boot.hwversion", "").c_str());
  } else if (word == "simcardstatus") {
    SimCardStatus();
  } else if (word == "simcardtray") {
    SimCardTray();
  } else if (word == "fuse_state") {
    auto fuse = ReadNode("/proc/fuse_state");
    // All three leading values must match; text after them is ignored, and an unreadable node
    // prints 0.
    puts(fuse && StartsWith(*fuse, "0x130,0x130,0x130") ? "1" : "0");
  } else {
    return false;
  }
  return true;
}

}  // namespace zofunctiontest
