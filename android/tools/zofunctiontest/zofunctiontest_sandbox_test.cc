// zofunctiontest in the device sandbox: command lines in; printed values,
// verdicts, node contents and the outside programs it ran (test doubles on
// the sandbox's PATH) out.
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include <map>
#include <string>
#include <vector>

#include <device_sandbox/device_sandbox.h>
#include <gtest/gtest.h>

#include "program_doubles.h"

// The case tables leave the trailing expectations of most rows at their
// defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using factory_testing::Calls;
using factory_testing::InstallDouble;
using factory_testing::WriteDeviceFile;
using qv_android::DeviceSandbox;

// Runs the zofunctiontest binary with a table of command lines and compares its printed output,
// exit code, started programs and resulting files with what each row expects. A row is a Case;
// RunCases builds a fresh sandbox for it, installs a double for every program in kPrograms, writes
// the input files, runs the tool and only then reads back the recorded calls and the files. No
// sandbox state passes from one row to the next. Rows that need shared storage first fill host
// folders through SharedStorage and bind them into the sandbox. The paths under /vendor/devproc in
// the tables must match kDeviceProc, which reaches the tool through its environment.
constexpr char kDeviceProc[] = "/vendor/devproc";

// Every outside program the tool may start; by default each exits 0.
const char* const kPrograms[] = {
    "am",        "input",      "settings",      "getprop",  "svc",        "tinymix",
    "tinyplay",  "tinycap",    "wpa_cli",       "dumpsys",  "sensors_test", "sns_sar_rw_test",
    "AudioSetParam", "FactoryApp", "pnscr",     "btcit",    "consumerird", "pkill",
    "haptic_f0_cali", "df"};

// The tables fill this aggregate by position, so the order of the fields is part of every row and
// {} holds the place of an unused one. A new field belongs at the end with a default; put in the
// middle, it would shift the values of existing rows.
struct Case {
  // Labels the failure messages. It has no default, so code that builds a Case field by field must
  // set it before RunCases.
  const char* what;
  std::vector<std::string> args;
  std::map<std::string, std::string> files;    // prepared before the run
  // A program left out here gets an empty body. The key must also be listed in kPrograms, since
  // RunCases looks bodies up by walking that list; a body under another name is never installed.
  std::map<std::string, std::string> doubles;  // program -> shell body
  // Handed to the sandbox options, so they are set before the tool starts. A row can check a
  // property afterwards by naming its file under /dev/__properties__ in after.
  std::vector<std::pair<std::string, std::string>> properties;
  // Compared as a whole, so each newline counts and an empty string demands that the tool print
  // nothing.
  std::string out;
  std::vector<std::string> calls;  // must appear in this order
  // With this set, an empty calls list asserts that no program was started. Without it, an empty
  // list matches any run and checks nothing.
  bool only_these_calls = false;   // and nothing else
  std::map<std::string, std::string> after;  // file contents after the run
  // Compared by its low 8 bits, as a process status keeps no more: -1 is expected as 255.
  int exit_code = 0;
  std::vector<std::string> binds;  // read-only host folders, "HOST:INSIDE"
};

// Whether want appears in got in order (other calls may come between).
bool InOrder(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  // Index of the first wanted call not found yet. Taking the earliest match is enough for an
  // ordered search: for got A, B, C and want A, C it goes 0, 1, 1, 2 and the result is true; for
  // want C, A it stops at 1 and the result is false.
  size_t next = 0;
  for (const std::string& call : got) {
    // The bound check comes first because next equals want.size() once all are found while got may
    // still have entries. One call advances next by one at most, so a command wanted twice must
    // have run twice.
    if (next < want.size() && call == want[next]) ++next;
  }
  return next == want.size();
}

// The four mixer commands expected before both the mainmic2spk loopback and the speaker test.
// Their order matters, as both ways of checking calls compare sequences.
const std::vector<std::string> kGainA = {
    "tinymix Audio_PGA1_Setting 2", "tinymix Audio_PGA2_Setting 2", "tinymix Handset Volume 9",
    "tinymix LineoutL Volume 9"};

// Joins two expected call lists. first is taken by value, so passing kGainA extends a copy and
// leaves the shared list as it was: 4 gain calls and 1 loopback call give a list of 5.
std::vector<std::string> Then(std::vector<std::string> first, const std::vector<std::string>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

// The ASSERT checks return from this function at once, so a failed setup or an abnormal end skips
// the remaining cases of the table. The EXPECT checks record a mismatch and go on, so one run can
// show several wrong results.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    qv_android::DeviceSandboxOptions options;
    options.properties = c.properties;
    options.binds = c.binds;
    // The options must be complete here, because properties and binds are given at construction.
    // The box lives for one loop pass, so files and logged calls of one case cannot satisfy the
    // next.
    DeviceSandbox box(options);
    ASSERT_TRUE(box.ok()) << box.error();
    // Doubles go in for the whole list, not just for the programs a row expects, so an unexpected
    // start is recorded as well and shows up in the comparison of calls.
    for (const char* program : kPrograms) {
      auto body = c.doubles.find(program);
      ASSERT_TRUE(InstallDouble(box, program, body == c.doubles.end() ? "" : body->second));
    }
    for (const auto& [path, content] : c.files) {
      ASSERT_TRUE(WriteDeviceFile(box, path, content)) << c.what << ": " << path;
    }
    // env sets the variable for the tool and then executes it, so the tool reads the prepared
    // files under kDeviceProc. The words of the case follow the binary path as separate arguments
    // with no shell between, so a value such as "300; reboot" arrives as one word.
    std::vector<std::string> argv = {
        "/usr/bin/env", std::string("QV_DEVICE_PROC=") + kDeviceProc, ZOFUNCTIONTEST_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto result = box.Run(argv);
    // WEXITSTATUS has a meaning only after a normal exit, so a tool killed by a signal must stop
    // the case here.
    ASSERT_TRUE(WIFEXITED(result.status)) << c.what;
    EXPECT_EQ(WEXITSTATUS(result.status), c.exit_code & 0xff) << c.what;
    EXPECT_EQ(result.out, c.out) << c.what;
    std::vector<std::string> calls = Calls(box);
    // Exact comparison also catches extra, repeated and reordered calls; InOrder tolerates extra
    // ones, for rows that list just the commands of interest.
    if (c.only_these_calls) {
      EXPECT_EQ(calls, c.calls) << c.what;
    } else {
      EXPECT_TRUE(InOrder(calls, c.calls))
          << c.what << ": ran\n  " << ::testing::PrintToString(calls);
    }
    if (!calls.empty()) {
      // Every started program leaves its command line in the log.
      EXPECT_NE(box.Log().find("zofunctiontest: "), std::string::npos) << c.what;
    }
    for (const auto& [path, content] : c.after) {
      std::string got;
      EXPECT_TRUE(box.ReadFile(path, &got)) << c.what << ": " << path;
      EXPECT_EQ(got, content) << c.what << ": " << path;
    }
  }
}

// Words that report a state. Each row demands the exact list of calls, so the ones that read nodes
// or properties also prove that no program was started. For tpcolor, "4631351100" has "35" at
// index 4 and gives Green, while "46313011" has "30" there and gives NA.
TEST(ZofunctiontestSandbox, StatusWords) {
  RunCases({
      {"usbvoltage prints the battery voltage node", {"usbvoltage"},
       {{"/sys/class/power_supply/battery/voltage_now", "4012000\n"}}, {}, {}, "4012000\n", {},
       true},
      {"tpcolor: code 35 at index 4 is Green", {"tpcolor"},
       {{"/vendor/devproc/tp_lockdown_info", "4631351100\n"}}, {}, {}, "Green\n", {}, true},
      {"tpcolor: an unknown code is NA", {"tpcolor"},
       {{"/vendor/devproc/tp_lockdown_info", "46313011\n"}}, {}, {}, "NA\n", {}, true},
      {"ramsize and the third column of /proc/mv", {"ramsize"},
       {{"/vendor/devproc/mv", "0x13 LPDDR4 6144MB\nUFS 3.1 128GB\n"}}, {}, {}, "6144MB\n", {},
       true},
      {"simcardstatus maps the SIM states", {"simcardstatus"}, {}, {},
       {{"gsm.sim.state", "LOADED,ABSENT"}}, "1,0\n", {}, true},
      {"simcardtray reads pin 140", {"simcardtray"},
       {{"/sys/devices/platform/pinctrl/kd_gpio", "139: 0000\n140: 1001000\n"}}, {}, {}, "1\n",
       {}, true},
      {"chargerstatus", {"chargerstatus"},
       {{"/sys/class/power_supply/battery/status", "Charging\n"}}, {}, {}, "1\n", {}, true},
      {"fuse_state not blown", {"fuse_state"}, {{"/vendor/devproc/fuse_state", "0x0,0x130"}}, {},
       {}, "0\n", {}, true},
      {"thermal_factory", {"thermal_factory"},
       {{"/sys/class/thermal/thermal_zone45/temp", "31000\n"},
        {"/sys/class/thermal/thermal_zone47/temp", "29000\n"}},
       {}, {}, "cam_therm0=31000\nquiet_therm=29000\n", {}, true},
      {"sdcard: the size field of the vold line", {"sdcard"}, {},
       {{"df", "echo 'Filesystem 1K-blocks'; echo '/dev/block/vold/public:179,1 30000 100 29900 1% /m'"}},
       {}, "30000kb\n", {"df"}, true},
      {"sdcard without a vold line", {"sdcard"}, {}, {{"df", "echo 'tmpfs 10 1 9 1% /'"}}, {},
       "0\n", {"df"}, true},
      {"sensorinfo: the version line and the verdict", {"sensorinfo"}, {},
       {{"dumpsys", "echo 'Sensor HAL ver: 2.1'; echo other"}}, {}, "Sensor HAL ver: 2.1\npass\n",
       {"dumpsys sensorservice"}, true},
      {"an unknown single word prints nothing", {"receivex"}, {}, {}, {}, "", {}, true},
      {"no words print nothing", {}, {}, {}, {}, "", {}, true},
  });
}

// Commands that act and then print a verdict. The verdict and the exit code are separate: rows
// printing "fail" still expect exit 0, except the unknown camera pairing with -1. Rows with a
// malformed integer expect no program at all, and the vibrator one also expects its node to keep
// "old". In sensortest, 3e8 is 1000 and prints 1.000000; fffffc18 is -1000 as a signed 32-bit
// value and prints -1.000000.
TEST(ZofunctiontestSandbox, CommandsAndVerdicts) {
  RunCases({
      {"irtest fails when consumerird exits non-zero", {"irtest", "x"}, {},
       {{"consumerird", "exit 3"}}, {}, "fail\n", {"consumerird"}, true},
      {"a program killed by a signal fails the verdict", {"irtest", "x"}, {},
       {{"consumerird", "kill -KILL $$"}}, {}, "fail\n", {"consumerird"}, true},
      {"vib_cal runs the calibration", {"vib_cal"}, {}, {}, {}, "pass\n", {"haptic_f0_cali"},
       true},
      {"vibrator writes duration, then activate",
       {"vibrator", "300"},
       {{"/sys/bus/platform/devices/aw8622/duration", ""},
        {"/sys/bus/platform/devices/aw8622/activate", "0"}},
       {}, {}, "pass\n", {}, true,
       {{"/sys/bus/platform/devices/aw8622/duration", "300"},
        {"/sys/bus/platform/devices/aw8622/activate", "1"}}},
      {"vibrator refuses a value that is no integer",
       {"vibrator", "300; reboot"},
       {{"/sys/bus/platform/devices/aw8622/duration", "old"}},
       {}, {}, "fail\n", {}, true,
       {{"/sys/bus/platform/devices/aw8622/duration", "old"}}},
      {"setlcd purple runs nothing and passes", {"setlcd", "purple"}, {}, {}, {}, "pass\n", {},
       true},
      {"setlcd white restarts the colour screen", {"setlcd", "white"}, {}, {}, {}, "pass\n",
       {"am force-stop com.fenmarch.cit",
        "am start -n com.fenmarch.cit/.LcdColor --es Lcd_Color FFFFFFFF"},
       true},
      {"getrfcablestatus finds the connected cable", {"getrfcablestatus"}, {},
       {{"getprop", "echo '[vendor.rf_connect_status]: [1]'; echo '[x]: [0]'"}}, {}, "pass\n",
       {"getprop"}, true},
      {"camerabindinginfo: an unknown pairing fails with -1", {"camerabindinginfo"}, {},
       {{"getprop", "echo '[persist.vendor.camera.zo.module]: [ov64b40semco_i]'"}}, {},
       "[persist.vendor.camera.zo.module]: [ov64b40semco_i]\nfail\n", {"getprop"}, true, {},
       -1},
      {"camerabindinginfo: a known pairing passes", {"camerabindinginfo"}, {},
       {{"getprop",
         "echo '[persist.vendor.camera.zo.module.main]: [ov64b40ofilm_ii]'; "
         "echo '[persist.vendor.camera.zo.module.depth]: [gc02m1bsunny_ii]'"}},
       {},
       "[persist.vendor.camera.zo.module.main]: [ov64b40ofilm_ii]\n"
       "[persist.vendor.camera.zo.module.depth]: [gc02m1bsunny_ii]\npass\n",
       {"getprop"}, true},
      {"setaudioloopback mainmic2spk: preset A, then the loopback type",
       {"setaudioloopback", "mainmic2spk", "1"}, {}, {}, {}, "pass\n",
       Then(kGainA, {"AudioSetParam SET_LOOPBACK_TYPE=21,3"}), true},
      {"setaudioloopback off", {"setaudioloopback", "anything", "0"}, {},
       {{"AudioSetParam", "exit 1"}}, {}, "fail\n", {"AudioSetParam SET_LOOPBACK_TYPE=0"}, true},
      {"setaudioloopback with an unknown path", {"setaudioloopback", "bogus", "1"}, {}, {}, {},
       "setaudioloopback ERROR!\n", {}, true},
      {"ultramic refuses a value that is no integer",
       {"startaudiocapture", "ultramic", "48000", "16", "2", "5;rm -rf /"}, {}, {}, {}, "fail\n",
       {}, true},
      {"ultramic records with the four values as separate words",
       {"startaudiocapture", "ultramic", "96000", "24", "1", "3"}, {}, {}, {}, "pass\n",
       {"tinymix Mic_Type_Mux_2 DCC",
        "tinycap /sdcard/us_mic.wav -D 0 -d 9 -r 96000 -b 24 -c 1 -T 3 -p 960 -n 6",
        "pkill -f tinycap", "tinymix UL1_CH2 ADDA_UL_CH2 0"}},
      {"startaudiocapture with an unknown microphone", {"startaudiocapture", "leftmic"}, {}, {},
       {}, "startaudiocapture exec fail!\n", {}, true},
      {"sensorcalibration without a kind prints nothing", {"sensorcalibration"}, {}, {}, {}, "",
       {}, true},
      {"sensorcalibration cover", {"sensorcalibration", "Prx", "cover"}, {}, {}, {}, "pass\n",
       {"sensors_test p 3"}, true},
      {"sensortest Acc scales the signed hexadecimal columns", {"sensortest", "Acc"},
       {{"/sys/bus/platform/drivers/gsensor/sensordata", "3e8 fffffc18 0\n"}}, {}, {},
       "1.000000,-1.000000,0.000000\n", {}, true},
      {"sensortest Gyr without a node", {"sensortest", "Gyr"}, {}, {}, {},
       "No sensordata node\n", {}, true},
      {"backlight wakes a dark screen and sets the level",
       {"x", "backlight", "120"},
       {{"/sys/class/leds/lcd-backlight/brightness", "0\n"}}, {}, {}, "pass\n",
       {"input keyevent KEYCODE_WAKEUP", "settings put system screen_off_timeout 2147483647"},
       true, {{"/sys/class/leds/lcd-backlight/brightness", "120"}}},
      {"flashlight0 any value lights the torch at 200",
       {"x", "flashlight0", "7"},
       {{"/sys/devices/platform/flashlights_kd7142/torch_brightness", ""}}, {}, {}, "pass\n", {},
       true, {{"/sys/devices/platform/flashlights_kd7142/torch_brightness", "200"}}},
      {"wifi enable through svc", {"wifi", "enable"}, {}, {}, {}, "pass\n", {"svc wifi enable"},
       true},
      {"audiotest init: DSP paths off, touch work off, factory apps stopped",
       {"audiotest", "init"}, {{"/vendor/devproc/tp_work", "1"}}, {}, {}, "pass\n",
       {"tinymix dsp_voipdl_default_en 0", "tinymix swdsp_smartpa_process_enable 0",
        "am force-stop com.tolvek.wireless.factory.view", "am force-stop com.fenmarch.cit"},
       false, {{"/vendor/devproc/tp_work", "0"}}},
      {"cameratest finish closes the camera", {"cameratest", "finish"},
       {{"/vendor/devproc/tp_work", "0"}}, {{"input", "exit 2"}},
       {{"sys.cameratest.cameraId", "1"}}, "fail\n",
       {"am broadcast -a com.cameratest.action.closecamera", "input keyevent 26"}, true,
       {{"/vendor/devproc/tp_work", "1"}, {"/dev/__properties__/sys.cameratest.cameraId", "-1"}}},
      {"cameratest refuses a camera identifier that is no integer",
       {"cameratest", "0;reboot", "1", "1", "1"}, {}, {}, {}, "fail\n", {}, true},
      {"cameratest with too few words prints nothing", {"cameratest", "0", "1"}, {}, {}, {}, "",
       {}, true},
      {"startfmt prints the verdict, then starts the fast test", {"startfmt", "x", "0"}, {}, {},
       {}, "pass\n", {"am start -n com.fenmarch.fasttest/.BaseActivity"}, true},
      {"startfmt refuses a delay that is no integer", {"startfmt", "x", "1s"}, {}, {}, {},
       "fail\n", {}, true},
      {"smartpa prints the amplifier test, its verdict, and keeps the result",
       {"smartpa", "x"}, {{"/data/vendor/pa_cal/tas25xx_test.txt", "R0=7.1\n"},
                          {"/mnt/vendor/persist/audio/.keep", ""}},
       {{"FactoryApp", "echo 'calibration ok'; exit 4"}}, {}, "calibration ok\nfail\n",
       {"FactoryApp -r -t 25"}, true, {{"/mnt/vendor/persist/audio/tas25xx_test.txt", "R0=7.1\n"}}},
      {"bluetooth status", {"bluetooth", "status"}, {}, {{"settings", "echo 1"}}, {}, "1\n",
       {"settings get global bluetooth_on"}, true},
  });
}

// Shared storage (/sdcard, /storage) is no tmpfs of the sandbox: the test
// fills host folders that the sandbox sees read-only, as the camera app and
// the factory app would have left them.
class SharedStorage {
 public:
  // mkdtemp replaces the X characters in place, so the template is a writable array and not a
  // pointer to a literal. If it fails, root_ stays empty.
  SharedStorage() {
    char templ[] = "/tmp/zofunctiontest.XXXXXX";
    if (mkdtemp(templ) != nullptr) root_ = templ;
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor. The empty
  // check skips removal when no folder was created.
  ~SharedStorage() {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  // path starts with a slash and is joined as text: with the path operator / an absolute right
  // side would replace root_ instead of extending it. Missing parent folders are created first, as
  // ofstream creates only the file.
  bool Put(const std::string& path, const std::string& content) const {
    std::filesystem::path host = root_ + path;
    std::error_code error;
    std::filesystem::create_directories(host.parent_path(), error);
    // The temporary stream is flushed and closed at the end of this statement, so the content is
    // on disk before the existence check and before a sandbox reads it.
    std::ofstream(host) << content;
    return !error && std::filesystem::exists(host);
  }
  // Only builds the strings, so it may be called before the folders exist; they must be there by
  // the time RunCases builds the sandbox.
  std::vector<std::string> Binds() const {
    return {root_ + "/sdcard:/sdcard", root_ + "/storage:/storage"};
  }

 private:
  std::string root_;
};

// Rows have their own type because their files go to the host side of a bind and not through
// Case::files. only_these_calls stays false, so the listed calls must appear in order but others
// are allowed; for mtflag, with no calls listed, just the output and exit code are checked.
TEST(ZofunctiontestSandbox, ReadsWhatTheAppsLeftInSharedStorage) {
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> storage;
    std::string out;
    std::vector<std::string> calls;
  };
  const Row rows[] = {
      {"mtflag prints the test app's result", {"mtflag"},
       {{"/sdcard/mtmt_result.txt", "MT PASS\n"}}, "MT PASS\n", {}},
      {"camcal: the pictures and a passing calibration", {"cameratest", "camcal", "start"},
       {{"/storage/emulated/0/dual_calibration/main_0.nv21", "x"},
        {"/sdcard/zo_cal/zo_calib_result.txt", "Result: PASS\n"}},
       "take picture Pass\nCalibration Pass\n",
       {"am start -n com.tolvek.dulcamera/com.tolvek.dulcamera.CamCalibrationActivity --ei "
        "is_verification 0"}},
      {"camverify: a failing verification stops the app", {"cameratest", "camverify", "start"},
       {{"/storage/emulated/0/dual_verification/aux.yuv", "x"},
        {"/sdcard/zo_cal/zo_calib_result.txt", "Result: FAIL\n"}},
       "take picture Pass\nVerification Fail\n",
       {"am start -n com.tolvek.dulcamera/com.tolvek.dulcamera.CamCalibrationActivity --ei "
        "is_verification 1",
        "am force-stop com.tolvek.dulcamera"}},
  };
  for (const Row& r : rows) {
    // Declared inside the loop so that each row starts with empty folders. It outlives the
    // RunCases call below, which keeps the bound folders in place while the tool runs.
    SharedStorage storage;
    Case c;
    c.what = r.what;
    c.args = r.args;
    c.out = r.out;
    c.calls = r.calls;
    c.binds = storage.Binds();
    for (const auto& [path, content] : r.storage) ASSERT_TRUE(storage.Put(path, content));
    // Puts a file in both folders even when the row fills just one, so that both bind sources
    // exist.
    ASSERT_TRUE(storage.Put("/sdcard/.keep", "") && storage.Put("/storage/.keep", ""));
    // One case per call: a fatal failure inside returns from RunCases alone, and the loop goes on
    // to the next row.
    RunCases({c});
  }
}

// In the wpa_cli double "$2" is the word after -iwlan0, so scan prints nothing and scan_results
// prints the list. Its two addresses hold 5 colons each and the heading none, hence the expected
// 10.
TEST(ZofunctiontestSandbox, TimedSequences) {
  // These commands pace the hardware with their own pauses (1 s each).
  const std::string two_access_points =
      "case \"$2\" in scan_results) echo 'bssid / frequency'; "
      "echo '00:11:22:33:44:55 2412 -40 [WPA2] a'; echo '66:77:88:99:aa:bb 5180 -50 [WPA2] b';; "
      "esac";
  // The camera row sets sys.cameratest.cameraId to 0 beforehand, which makes the tool broadcast to
  // a running test, and expects the property to become 2, the new camera. "receivex" plays the
  // receiver test here as the second word, whereas alone in StatusWords it prints nothing. The
  // wifi row alone demands the exact calls.
  RunCases({
      {"cameratest continues a running test by broadcast and waits for the picture",
       {"cameratest", "2", "1", "0", "3", "-x"}, {}, {},
       {{"sys.cameratest.cameraId", "0"}, {"sys.camera.compress", "1"}}, "pass\n",
       {"am broadcast -a com.cameratest.action.contiunetest --ei camera 2 --ei size 1 --ei focus 0 "
        "--ei type 3 --es resolution -x"},
       false, {{"/dev/__properties__/sys.cameratest.cameraId", "2"}}},
      {"wifi scan counts every ':'", {"wifi", "scan"}, {}, {{"wpa_cli", two_access_points}}, {},
       "bssid / frequency\n00:11:22:33:44:55 2412 -40 [WPA2] a\n"
       "66:77:88:99:aa:bb 5180 -50 [WPA2] b\n10\npass\n",
       {"wpa_cli -iwlan0 scan", "wpa_cli -iwlan0 scan_results"}, true},
      {"any first word with speaker plays the speaker test", {"foo", "speaker"}, {}, {}, {},
       "pass\n",
       Then(kGainA, {"tinymix RCV_AMP_MODE RECIEVER_MODE", "tinymix Ext_Speaker_Amp Switch 1",
                     "tinymix Ext_Reciver_Amp Switch 0",
                     "tinyplay /vendor/etc/spk_pb.wav -D 0 -d 02 -p 1024 -n 8",
                     "tinymix LOL Mux Open", "tinymix ADDA_DL_CH4 DL2_CH2 0"})},
      {"a 7-letter receive prefix plays the receiver test", {"foo", "receivex"}, {}, {}, {},
       "pass\n",
       {"tinymix RCV_AMP_MODE SPEAKER_MODE",
        "tinyplay /vendor/etc/rcv_pb.wav -D 0 -d 02 -p 1024 -n 8"}},
  });
}

}  // namespace
