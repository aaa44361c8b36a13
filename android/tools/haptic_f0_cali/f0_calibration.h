// The calibration run: rest level, three drive trials, the winner stored.
#pragma once

namespace haptic {

// Runs the whole calibration; returns the program's exit code.
int RunCalibration();

}  // namespace haptic
