// The command words of zofunctiontest, grouped by the hardware they drive.
// Each gets the words after the program name (args[0] is the command word)
// and returns the program's exit code.
#pragma once

#include <string>
#include <vector>

#include "command_runner.h"

namespace zofunctiontest {

using Args = std::vector<std::string>;

// Nodes and screen helpers shared by several groups.
inline constexpr char kBacklightNode[] = "/sys/class/leds/lcd-backlight/brightness";
inline constexpr char kTorchNode[] = "/sys/devices/platform/flashlights_kd7142/torch_brightness";
inline constexpr char kTouchWorkNode[] = "/proc/tp_work";

// Wakes the screen when the backlight reads dark; with swipe, also swipes
// it unlocked.
void WakeScreenIfDark(CommandRunner& runner, bool swipe = false);
void ForceStop(CommandRunner& runner, const std::string& package);
// Force-stops the factory apps that would hold the hardware under test.
void StopFactoryApps(CommandRunner& runner);

// Dispatch of a whole command line (dispatch.cc).
int Dispatch(CommandRunner& runner, const Args& args);

// audio_commands.cc
int SetAudioLoopback(CommandRunner& runner, const Args& args);
int StartAudioCapture(CommandRunner& runner, const Args& args);
int StartUltrasoundCapture(CommandRunner& runner, const Args& args);
int StopAudioCapture(CommandRunner& runner, const Args& args);
int AudioTest(CommandRunner& runner, const Args& args);
int PlaybackTest(CommandRunner& runner, const Args& args);

// camera_commands.cc
int CameraTest(CommandRunner& runner, const Args& args);
int CameraBindingInfo(CommandRunner& runner, const Args& args);

// device_commands.cc
int GetRfCableStatus(CommandRunner& runner, const Args& args);
int StartFmt(CommandRunner& runner, const Args& args);
int SensorCalibration(CommandRunner& runner, const Args& args);
int Vibrator(CommandRunner& runner, const Args& args);
int VibratorCalibration(CommandRunner& runner, const Args& args);
int IrTest(CommandRunner& runner, const Args& args);
int SensorTest(CommandRunner& runner, const Args& args);
int SarTest(CommandRunner& runner, const Args& args);
int Flashlight(CommandRunner& runner, const Args& args);
int Backlight(CommandRunner& runner, const Args& args);
int FmTest(CommandRunner& runner, const Args& args);
int SmartPa(CommandRunner& runner, const Args& args);
int SetLcd(CommandRunner& runner, const Args& args);
int SetChargerStatus(CommandRunner& runner, const Args& args);
int Unlock(CommandRunner& runner, const Args& args);
int Radio(CommandRunner& runner, const Args& args);
int GetBrightness(CommandRunner& runner, const Args& args);

// status_commands.cc: the single-word status queries; false when the word
// is none of them.
bool StatusWord(CommandRunner& runner, const std::string& word);

}  // namespace zofunctiontest
