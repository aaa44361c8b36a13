// Sensors, vibrator, lights, screen, radios and the factory apps.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <android-base/strings.h>

#include "commands.h"
#include "factory_support/device_node.h"
#include "factory_support/program_runner.h"

namespace zofunctiontest {
namespace {

using factory::IsDecimalInteger;
using factory::ReadNode;
using factory::WriteNode;

constexpr char kVibratorDuration[] = "/sys/bus/platform/devices/aw8622/duration";
constexpr char kVibratorActivate[] = "/sys/bus/platform/devices/aw8622/activate";
constexpr char kChargingEnabled[] = "/sys/class/power_supply/battery/charging_enabled";
constexpr char kAccelCalibration[] = "/sys/bus/platform/drivers/gsensor/test_cali";
constexpr char kAccelData[] = "/sys/bus/platform/drivers/gsensor/sensordata";
constexpr char kGyroData[] = "/sys/bus/platform/drivers/gyroscope/sensordata";
// Compared with the number of colons in the scan results, not with a number of access points: two
// BSSIDs of five colons each already reach 10.
constexpr unsigned kMinAccessPoints = 10;

// Only the first character is examined, so "0\n" is dark and "128\n" is not. A node that cannot be
// read, or reads empty, counts as lit.
bool ScreenIsDark() {
  auto level = ReadNode(kBacklightNode);
  return level && !level->empty() && (*level)[0] == '0';
}

// Writes a node directly and records the outcome as a command would: an
// unwritable node fails the verdict.
void WriteNodeAsCommand(CommandRunner& runner, const char* node, const std::string& text) {
  runner.RecordNodeWrite(WriteNode(node, text));
}

// A value that must be a decimal integer; anything else fails the command.
bool RequireInteger(const std::string& text) {
  // Prints the "fail" itself, so callers just return when this is false and must not print a
  // second verdict.
  if (IsDecimalInteger(text)) return true;
  puts("fail");
  return false;
}

// Expects at least three blank-separated columns and divides each by scale. With a scale of 1000,
// the column "fffffc18" becomes -1000 through the 32-bit cast and prints as -1.000000. An
// unreadable node and a short line give the same message.
void PrintMotion(const char* node, double scale) {
  auto text = ReadNode(node);
  std::vector<std::string> columns;
  if (text) columns = factory::Words(*text);
  if (columns.size() < 3) {
    puts("No sensordata node");
    return;
  }
  double values[3];
  for (int i = 0; i < 3; ++i) {
    // Each column is a 32-bit two's-complement value in hexadecimal.
    values[i] = static_cast<int32_t>(strtoul(columns[i].c_str(), nullptr, 16)) / scale;
  }
  printf("%f,%f,%f\n", values[0], values[1], values[2]);
}

}  // namespace

// Does nothing on a lit screen, not even the swipe, and then leaves the runner's last status
// untouched.
void WakeScreenIfDark(CommandRunner& runner, bool swipe) {
  if (!ScreenIsDark()) return;
  runner.Run({"input", "keyevent", "KEYCODE_WAKEUP"});
  if (swipe) {
    PauseMs(1);
    runner.Run({"input", "swipe", "350", "1400", "350", "100", "200"});
  }
}

void ForceStop(CommandRunner& runner, const std::string& package) {
  runner.Run({"am", "force-stop", package});
}

void StopFactoryApps(CommandRunner& runner) {
  // Each stop overwrites the runner's status, so a caller wanting a meaningful verdict must run
  // its own command afterwards, as the camera init does.
  for (const char* app : {"com.tolvek.wireless.factory.view", "com.fenmarch.fsninfo",
                          "com.fenmarch.motor", "com.fenmarch.cit"}) {
    ForceStop(runner, app);
    usleep(500);
  }
}

int GetRfCableStatus(CommandRunner& runner, const Args&) {
  std::string out = runner.ShellOutFixed("getprop | grep rf_connect_status");
  // getprop prints lines as "[name]: [value]", so the brackets make the search match a whole value
  // of 1 and not, say, 10.
  puts(out.find("[1]") != std::string::npos ? "pass" : "fail");
  return 0;
}

int StartFmt(CommandRunner& runner, const Args& args) {
  if (!RequireInteger(args[2])) return 0;
  // The verdict goes out before the activity is started, and it is flushed so that a reader on a
  // pipe gets it before the delay and not at exit.
  runner.PrintVerdict();
  fflush(stdout);
  long delay_ms = atol(args[2].c_str());
  // Only whole seconds are waited: 2500 sleeps for 2 seconds, and values below 1000 do not sleep
  // at all.
  if (delay_ms >= 1000) sleep(static_cast<unsigned>(delay_ms / 1000));
  runner.Run({"am", "start", "-n", "com.fenmarch.fasttest/.BaseActivity"});
  return 0;
}

int SensorCalibration(CommandRunner& runner, const Args& args) {
  if (args.size() < 2) return 0;
  const std::string& kind = args[1];
  if (kind == "SAR") {
    runner.Run({"sns_sar_rw_test", "17", "0"});
    PauseMs(1);
    runner.Run({"sns_sar_rw_test", "17", "39"});
  } else if (kind == "Acc") {
    WriteNodeAsCommand(runner, kAccelCalibration, "1\n");
  } else if (kind == "Lux") {
    runner.Run({"sensors_test", "l", "c"});
  } else if (args.size() >= 3 && args[2] == "cover") {
    runner.Run({"sensors_test", "p", "3"});
  } else if (args.size() >= 3 && args[2] == "nocover") {
    runner.Run({"sensors_test", "p", "c"});
  } else {
    return 0;
  }
  runner.PrintVerdict();
  return 0;
}

int Vibrator(CommandRunner& runner, const Args& args) {
  if (!RequireInteger(args[1])) return 0;
  WriteNodeAsCommand(runner, kVibratorDuration, args[1]);
  // The duration must be in place before activation. Skipping activation after a failed write also
  // keeps that failure as the last status, which a successful second write would replace with a
  // pass.
  if (runner.last_status() == 0) WriteNodeAsCommand(runner, kVibratorActivate, "1");
  runner.PrintVerdict();
  return 0;
}

int VibratorCalibration(CommandRunner& runner, const Args&) {
  runner.Run({"haptic_f0_cali"});
  runner.PrintVerdict();
  return 0;
}

int IrTest(CommandRunner& runner, const Args&) {
  runner.Run({"consumerird"});
  runner.PrintVerdict();
  return 0;
}

// Reads args[1] unchecked; Dispatch calls this only with exactly two words.
int SensorTest(CommandRunner& runner, const Args& args) {
  const std::string& kind = args[1];
  if (kind == "Lux") {
    PrintText(runner.ShellOut({"sensors_test", "l", "v"}, 256));
  } else if (kind == "Prx") {
    PrintText(runner.ShellOut({"sensors_test", "p", "v"}, 256));
  } else if (kind == "Acc") {
    PrintMotion(kAccelData, 1000.0);
  } else if (kind == "Gyr") {
    PrintMotion(kGyroData, 1000000.0);
  } else if (kind == "init") {
    std::string level = ReadNode(kBacklightNode).value_or("");
    PrintText(level);
    // An unreadable backlight counts as lit here, so the key event is sent unless the level
    // clearly begins with '0'.
    if (level.empty() || level[0] != '0') runner.Run({"input", "keyevent", "26"});
    puts("pass");
  } else if (kind == "finish") {
    puts("pass");
  }
  return 0;
}

int SarTest(CommandRunner& runner, const Args&) {
  WakeScreenIfDark(runner, true);
  usleep(500);
  // The -W option makes am wait for the launch to complete, so that the tap below lands on the
  // app's screen.
  runner.Run({"am", "start", "-W", "com.fenmarch.cit/.SarsensorDiffTest_v2"});
  runner.Run({"input", "tap", "530", "1040"});
  sleep(10);  // the app needs this long to settle its SAR baseline
  runner.Run({"sns_sar_rw_test", "101", "1"});
  return 0;
}

int Flashlight(CommandRunner& runner, const Args& args) {
  // Any third word other than "0" turns the torch on at the one fixed level of 200; the word
  // itself is never written to the node.
  WriteNodeAsCommand(runner, kTorchNode, args[2] == "0" ? "0" : "200");
  runner.PrintVerdict();
  return 0;
}

int Backlight(CommandRunner& runner, const Args& args) {
  if (!RequireInteger(args[2])) return 0;
  WakeScreenIfDark(runner);
  WriteNodeAsCommand(runner, kBacklightNode, args[2]);
  auto level = ReadNode(kBacklightNode);
  // If the node reads back as 255 after the write, the requested level is written once more. Trim
  // is needed because node text usually ends in a newline, which would defeat the comparison.
  if (level && android::base::Trim(*level) == "255") WriteNodeAsCommand(runner, kBacklightNode, args[2]);
  runner.Run({"settings", "put", "system", "screen_off_timeout", "2147483647"});
  runner.PrintVerdict();
  return 0;
}

int FmTest(CommandRunner& runner, const Args&) {
  PrintText(runner.ShellOut({"am", "start", "-W", "com.caf.fmradio/.FMSearch"}));
  return 0;
}

int SmartPa(CommandRunner& runner, const Args&) {
  PrintText(runner.ShellOut({"FactoryApp", "-r", "-t", "25"}));
  // The verdict must be printed before the copy and belongs to FactoryApp. The copy below bypasses
  // the runner, so its outcome is neither recorded nor reported.
  runner.PrintVerdict();
  fflush(stdout);
  factory::RunProgram(
      {"cp", "/data/vendor/pa_cal/tas25xx_test.txt", "/mnt/vendor/persist/audio/"});
  return 0;
}

int SetLcd(CommandRunner& runner, const Args& args) {
  struct Colour {
    const char* name;
    const char* extra;
  };
  constexpr Colour kColours[] = {
      {"white", "FFFFFFFF"}, {"black", "FF000000"}, {"green", "FF00FF00"}, {"blue", "FF0000FF"},
      {"red", "FFFF0000"},   {"gray64", "gray64"},  {"gray127", "gray127"},
  };
  const std::string& colour = args[1];
  // "null" matches no table entry, so it only closes the app that shows the colour.
  if (colour == "null") ForceStop(runner, "com.fenmarch.cit");
  for (const Colour& c : kColours) {
    if (colour != c.name) continue;
    // Stopping the app first makes the start below create the activity afresh with the new colour
    // extra.
    ForceStop(runner, "com.fenmarch.cit");
    runner.Run({"am", "start", "-n", "com.fenmarch.cit/.LcdColor", "--es", "Lcd_Color", c.extra});
  }
  runner.PrintVerdict();
  return 0;
}

int SetChargerStatus(CommandRunner& runner, const Args& args) {
  if (!RequireInteger(args[1])) return 0;
  WriteNodeAsCommand(runner, kChargingEnabled, args[1]);
  runner.PrintVerdict();
  return 0;
}

int Unlock(CommandRunner& runner, const Args&) {
  WakeScreenIfDark(runner);
  PauseMs(100);
  runner.Run({"input", "keyevent", "82"});
  // The result is judged by the backlight and not by the exit status of the key events.
  puts(ScreenIsDark() ? "fail" : "pass");
  return 0;
}

int Radio(CommandRunner& runner, const Args& args) {
  // The command word doubles as the svc service name and as the stem of the global setting, giving
  // "wifi_on" or "bluetooth_on". Dispatch lets only those two words through.
  const std::string& radio = args[0];
  const std::string& action = args[1];
  if (action == "enable" || action == "disable") {
    runner.Run({"svc", radio, action});
    runner.PrintVerdict();
  } else if (action == "status") {
    PrintText(runner.ShellOut({"settings", "get", "global", radio + "_on"}));
  } else if (action == "scan_details" || action == "scan") {
    if (radio == "wifi") {
      runner.Run({"wpa_cli", "-iwlan0", "scan"});
      sleep(1);  // the driver needs the time to collect answers
      std::string results = runner.ShellOut({"wpa_cli", "-iwlan0", "scan_results"});
      PrintText(results);
      // "scan_details" stops after the raw list, while "scan" adds the count and a verdict. Two
      // listed BSSIDs give 2 * 5 = 10 colons and pass; a colon inside a network name is counted as
      // well.
      if (action == "scan") {
        // Each ':' of the BSSIDs counts (five per access point).
        unsigned count = 0;
        for (char c : results) count += c == ':';
        printf("%u\n", count);
        puts(count >= kMinAccessPoints ? "pass" : "fail");
      }
    } else {
      PrintText(runner.ShellOut({"btcit", "scan"}));
      // For bluetooth the verdict is the exit status of btcit, and the number of devices found
      // plays no part.
      if (action == "scan") runner.PrintVerdict();
    }
  }
  return 0;
}

int GetBrightness(CommandRunner&, const Args& args) {
  if (args[1] == "backlight") PrintText(ReadNode(kBacklightNode).value_or(""));
  if (args[1] == "flashlight0") PrintText(ReadNode(kTorchNode).value_or(""));
  return 0;
}

}  // namespace zofunctiontest
