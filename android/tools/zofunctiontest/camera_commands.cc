// Camera: the dual-camera calibration, the camera test app and the module
// binding check.
#include <dirent.h>
#include <stdio.h>
#include <unistd.h>

#include <memory>

#include <android-base/file.h>
#include <android-base/properties.h>
#include <log/log.h>

#include "commands.h"
#include "factory_support/device_node.h"

#undef LOG_TAG
#define LOG_TAG "zofunctiontest"

namespace zofunctiontest {
namespace {

using android::base::GetProperty;
using android::base::SetProperty;

// The value "-1" means no capture has run since the last init or finish, which both write it back.
// CameraCapture stores the camera number here and uses the earlier value to choose between
// starting the app and sending it a broadcast.
constexpr char kCameraIdProperty[] = "sys.cameratest.cameraId";
constexpr char kCompressProperty[] = "sys.camera.compress";
constexpr char kCalibResult[] = "/sdcard/zo_cal/zo_calib_result.txt";
constexpr char kCalibApp[] = "com.tolvek.dulcamera";
// Counts polls, not seconds, though each miss is followed by a one-second sleep, so the wait for a
// picture ends after about 11 seconds.
constexpr int kPictureChecks = 11;
constexpr int kResultChecks = 21;
constexpr int kCompressChecks = 10;

// A folder that cannot be opened counts as holding no picture, which is the normal state until the
// app creates it, since the caller deletes it first. The extension may stand anywhere in the name,
// so "a.yuv.tmp" matches too. The unique_ptr closes the directory on every return path.
bool FolderHoldsPicture(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return false;
  while (dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name.find(".nv21") != std::string_view::npos ||
        name.find(".yuv") != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// camcal / camverify: the app takes the pictures, then writes its verdict.
int DualCameraCalibration(CommandRunner& runner, bool verify) {
  const std::string folder = verify ? "/storage/emulated/0/dual_verification/"
                                    : "/storage/emulated/0/dual_calibration/";
  const char* what = verify ? "Verification" : "Calibration";
  // Old pictures and the old result must go before the app starts, because the polls below only
  // look for existence and would otherwise accept leftovers from an earlier run.
  runner.Run({"rm", "-rf", folder});
  runner.Run({"rm", "-f", kCalibResult});
  WakeScreenIfDark(runner);
  PauseMs(100);
  runner.Run({"input", "keyevent", "82"});
  PauseMs(300);
  runner.Run({"am", "start", "-n",
              std::string(kCalibApp) + "/com.tolvek.dulcamera.CamCalibrationActivity", "--ei",
              "is_verification", verify ? "1" : "0"});

  bool picture = false;
  for (int i = 0; i < kPictureChecks && !picture; ++i) {
    picture = FolderHoldsPicture(folder);
    if (!picture) sleep(1);
  }
  if (!picture) {
    puts("\ntake picture Fail\n");
    ForceStop(runner, kCalibApp);
    return 0;
  }
  puts("take picture Pass");

  bool result = false;
  // The result is awaited only after a picture has appeared, with up to 21 looks a second apart.
  // Existence ends the wait, and the content is judged afterwards.
  for (int i = 0; i < kResultChecks && !result; ++i) {
    result = access(kCalibResult, F_OK) == 0;
    if (!result) sleep(1);
  }
  if (!result) {
    ALOGI("zofunctiontest, %s Fail, ls -al zo_calib_result.txt TIMEOUT", what);
    printf("%s Fail\n", what);
    ForceStop(runner, kCalibApp);
    return 0;
  }
  std::string text;
  android::base::ReadFileToString(kCalibResult, &text);
  // A failed read leaves no "Pass" in the text and so ends in the Fail branch. The failing paths
  // stop the app, while a pass leaves it running. The exit code is 0 either way, so the caller
  // must read the verdict from stdout.
  if (text.find("Pass") != std::string::npos || text.find("PASS") != std::string::npos) {
    printf("%s Pass\n", what);
  } else {
    ALOGI("zofunctiontest: %s", text.c_str());
    printf("%s Fail\n", what);
    ForceStop(runner, kCalibApp);
  }
  return 0;
}

// Reads args[1] to args[4] without a size check, so the caller must pass at least five words, as
// CameraTest does.
int CameraCapture(CommandRunner& runner, const Args& args) {
  // The camera identifier and the settings reach the app as integer extras.
  for (size_t i = 1; i <= 4; ++i) {
    if (!factory::IsDecimalInteger(args[i])) {
      puts("fail");
      return 0;
    }
  }
  // The old value has to be read before the next line overwrites it, or every run would look like
  // a follow-up capture.
  const std::string previous = GetProperty(kCameraIdProperty, "-1");
  SetProperty(kCameraIdProperty, args[1]);
  // This goes through the shell because the wildcards need expanding, which Run does not do.
  runner.RunFixed("rm -f /sdcard/*.jpg /sdcard/*.raw");

  std::vector<std::string> argv;
  if (previous == "-1") {
    argv = {"am", "start", "-n", "com.fenmarch.cit/com.fenmarch.cameraTest.CameraTestActivity"};
  } else {
    argv = {"am", "broadcast", "-a", "com.cameratest.action.contiunetest"};
  }
  const char* extras[] = {"camera", "size", "focus", "type"};
  for (size_t i = 0; i < 4; ++i) {
    // The extras are shifted by one against args: "cameratest 0 1 2 3" gives camera 0, size 1,
    // focus 2 and type 3.
    argv.insert(argv.end(), {"--ei", extras[i], args[i + 1]});
  }
  if (args.size() >= 6 && args[5] == "-x") argv.insert(argv.end(), {"--es", "resolution", "-x"});
  if (previous != "-1") ALOGI("zofunctiontest: start cameratest:%s", args[1].c_str());
  runner.Run(argv);

  sleep(1);
  for (int i = 0; i < kCompressChecks; ++i) {
    if (GetProperty(kCompressProperty, "") == "1") {
      puts("pass");
      fflush(stdout);
      sleep(1);
      break;
    }
    sleep(1);
  }
  if (GetProperty(kCompressProperty, "") == "0") puts("fail");
  return 0;
}

}  // namespace

int CameraTest(CommandRunner& runner, const Args& args) {
  if (args.size() < 2) return 0;
  const std::string& action = args[1];
  if (action == "camcal" || action == "camverify") {
    if (args.size() >= 3 && args[2] == "start") {
      return DualCameraCalibration(runner, action == "camverify");
    }
    return 0;
  }
  if (action == "init") {
    // Resetting the property makes the next capture start the activity instead of sending a
    // broadcast to it.
    SetProperty(kCameraIdProperty, "-1");
    factory::WriteNode(kTouchWorkNode, "0");
    StopFactoryApps(runner);
    runner.Run({"input", "keyevent", "KEYCODE_WAKEUP"});
    // The verdict covers the wake-up key event; the direct node write above is not recorded in the
    // runner.
    runner.PrintVerdict();
    return 0;
  }
  if (action == "finish") {
    SetProperty(kCameraIdProperty, "-1");
    runner.Run({"am", "broadcast", "-a", "com.cameratest.action.closecamera"});
    factory::WriteNode(kTouchWorkNode, "1");
    runner.Run({"input", "keyevent", "26"});
    runner.PrintVerdict();
    return 0;
  }
  if (args.size() < 5) return 0;
  return CameraCapture(runner, args);
}

int CameraBindingInfo(CommandRunner& runner, const Args&) {
  // One listing holds all the module properties, so a pair matches wherever its two names stand in
  // it. Either complete pair passes, while one name from each pair fails. Unlike the camera test
  // above, a failure here also shows in the exit code.
  std::string modules = runner.ShellOutFixed("getprop | grep persist.vendor.camera.zo.module", 1024);
  PrintText(modules);
  auto holds = [&](const char* a, const char* b) {
    return modules.find(a) != std::string::npos && modules.find(b) != std::string::npos;
  };
  if (holds("ov64b40semco_i", "ov02b1bofilm_i") || holds("ov64b40ofilm_ii", "gc02m1bsunny_ii")) {
    puts("pass");
    return 0;
  }
  puts("fail");
  return -1;
}

}  // namespace zofunctiontest
