// haptic_f0_cali: finds the haptic drive index the accelerometer feels most
// and stores it for the haptic driver.
#include "f0_calibration.h"

int main() { return haptic::RunCalibration(); }
