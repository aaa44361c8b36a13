/*
 * Routes a command line to its handler by word count and by the first or second word, some
 * compared exactly and some by prefix. The tests run from top to bottom and the first match
 * returns, so their order is part of the behaviour. The word counts also protect the handlers,
 * many of which index args without checking its size. A single word that no test claims goes to
 * the status queries.
 */
#include <string_view>

#include "commands.h"

namespace zofunctiontest {
namespace {

// A word shorter than the prefix yields a shorter substring and so does not match.
bool Starts(std::string_view word, std::string_view prefix) {
  return word.substr(0, prefix.size()) == prefix;
}

}  // namespace

int Dispatch(CommandRunner& runner, const Args& args) {
  const size_t n = args.size();
  if (n == 0) return 0;
  const std::string& first = args[0];
  const std::string second = n >= 2 ? args[1] : "";

  if (n == 1 && first == "getrfcablestatus") return GetRfCableStatus(runner, args);
  if (n == 3 && first == "startfmt") return StartFmt(runner, args);
  // Accepted with any number of words, because CameraTest checks the size itself; the same holds
  // for SensorCalibration below.
  if (Starts(first, "cameratest")) return CameraTest(runner, args);
  if (first == "sensorcalibration") return SensorCalibration(runner, args);
  if (n == 3 && Starts(first, "setaudioloopback")) return SetAudioLoopback(runner, args);
  if (n == 2) {
    if (Starts(first, "startaudiocapture")) return StartAudioCapture(runner, args);
    if (Starts(first, "stopaudiocapture")) return StopAudioCapture(runner, args);
    if (Starts(first, "audiotest")) return AudioTest(runner, args);
    // The second word decides, whatever the first.
    if (Starts(second, "speaker") || Starts(second, "receive") ||
        Starts(second, "ultrareceive")) {
      return PlaybackTest(runner, args);
    }
    // Comes after the test on the second word, so "vibrator speaker" goes to PlaybackTest.
    if (Starts(first, "vibrator")) return Vibrator(runner, args);
  }
  if (n == 6 && Starts(first, "startaudiocapture") && second == "ultramic") {
    return StartUltrasoundCapture(runner, args);
  }
  if (n == 1 && Starts(first, "vib_cal")) return VibratorCalibration(runner, args);
  if (n == 2 && Starts(first, "irtest")) return IrTest(runner, args);
  if (n == 2 && Starts(first, "sensortest")) return SensorTest(runner, args);
  if (n == 3) {
    if (second == "SAR") return SarTest(runner, args);
    if (Starts(second, "flashlight0")) return Flashlight(runner, args);
    if (Starts(second, "backlight")) return Backlight(runner, args);
  }
  if (n == 2) {
    if (first == "fmtest") return FmTest(runner, args);
    if (first == "smartpa") return SmartPa(runner, args);
    if (first == "setlcd") return SetLcd(runner, args);
    if (Starts(first, "setchargerstatus")) return SetChargerStatus(runner, args);
    if (Starts(second, "unlock")) return Unlock(runner, args);
    if (first == "wifi" || first == "bluetooth") return Radio(runner, args);
    if (first == "getbrightness") return GetBrightness(runner, args);
  }
  if (n == 1) {
    if (first == "camerabindinginfo") return CameraBindingInfo(runner, args);
    // The return value is dropped, so an unknown word prints nothing and still exits with 0.
    StatusWord(runner, first);
  }
  return 0;
}

}  // namespace zofunctiontest
