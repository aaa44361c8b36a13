// The haptic driver's nodes and the calibration result file.
#pragma once

namespace haptic {

inline constexpr char kDurationNode[] = "/sys/devices/platform/aw8622/duration";
inline constexpr char kIndexNode[] = "/sys/devices/platform/aw8622/index";
inline constexpr char kActivateNode[] = "/sys/devices/platform/aw8622/activate";
inline constexpr char kResultFile[] = "/mnt/vendor/aw8622_f0_info.bin";

// Appends value as decimal text to a driver node; 0, or -1 when the node
// cannot be opened or written.
int write_int_to_dev(const char* path, int value);

// Replaces the file with value as one byte; 0 or -1.
int write_int_to_file_by_bin(const char* path, int value);

// Starts the motor at a drive index for the calibration's duration
// (index > 0) or stops it (index 0); 0 when every node took its value.
int aw8622_shock_ctrl(int index);

}  // namespace haptic
