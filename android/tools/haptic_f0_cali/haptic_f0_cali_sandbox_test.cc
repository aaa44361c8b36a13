// haptic_f0_cali in the device sandbox: recorded accelerometer events in,
// driver node writes, printed scores and the stored result byte out.
#include <sys/stat.h>
#include <sys/wait.h>

#include <map>
#include <string>
#include <vector>

#include <device_sandbox/device_sandbox.h>
#include <gtest/gtest.h>

#include "program_doubles.h"

namespace {

using factory_testing::WriteDeviceFile;
using qv_android::DeviceSandbox;

constexpr char kResult[] = "/mnt/vendor/aw8622_f0_info.bin";
constexpr char kSensors[] = "/dev/__sensors__";
// A whole number keeps the mean and the deviations exact, so the printed scores can be compared as
// text.
constexpr float kRest = 10;

// The driver's nodes exist before anyone writes them.
bool MakeDriverNodes(const DeviceSandbox& box) {
  for (const char* node : {"duration", "index", "activate"}) {
    // The nodes start empty and the tool appends to them, so each ends up holding its whole
    // sequence of writes.
    if (!WriteDeviceFile(box, std::string("/sys/devices/platform/aw8622/") + node, "")) {
      return false;
    }
  }
  return true;
}

// One trial of 300 reads at the rest level, with some reads replaced
// (sample number -> the read's line: "" delivers no event).
std::string Trial(const std::map<int, std::string>& changed = {}, bool silent = false) {
  std::string lines;
  for (int i = 0; i < 300; ++i) {
    auto it = changed.find(i);
    // A replaced read goes before silent, so a silent trial can still carry chosen events.
    if (it != changed.end()) {
      lines += it->second;
    } else if (!silent) {
      lines += "0 0 " + std::to_string(kRest);
    }
    // The newline is added even for a read without events, so a trial stays 300 lines long and the
    // next one starts at the right read.
    lines += "\n";
  }
  return lines;
}

// Follows the order in which the tool reads: 80 rest samples and three trials of 300, 980 lines in
// all. If the tool's sample counts change, these must change too, or the trials shift against
// their data.
std::string RestThen(const std::string& t0, const std::string& t1, const std::string& t2) {
  std::string lines;
  for (int i = 0; i < 80; ++i) lines += "0.5 0.5 " + std::to_string(kRest) + "\n";
  return lines + t0 + t1 + t2;
}

struct Case {
  const char* what;
  std::string events;  // of the non-wake-up accelerometer
  std::string scores;  // the three printed score lines
  std::string result;  // the stored byte
};

TEST(HapticF0CaliSandbox, StoresTheTrialWithTheGreatestScore) {
  // Samples outside 50..249 and zero samples must not count; the last event
  // of a read is the sample.
  const std::map<int, std::string> noise_outside = {{10, "0 0 900"}, {250, "0 0 900"}};
  // In the second case sample 50 at 15 scores |15 - 10| = 5, and sample 249 at 1 scores 9. Sample
  // 60 takes 19, the last of its two events, and scores 9 as well. Samples 10 and 251 lie outside
  // the window and the 0 at 61 is skipped, so trials 1 and 2 tie and the earlier one wins. In the
  // third case trial 0 has events only at 10 and 250, just outside the window, and scores 0.
  const Case cases[] = {
      {"equal scores keep trial 0", RestThen(Trial(), Trial(), Trial()),
       "freq_idx = 0 sum_data =    0.0000\nfreq_idx = 1 sum_data =    0.0000\n"
       "freq_idx = 2 sum_data =    0.0000\n",
       std::string(1, '\0')},
      {"scores 5, 9, 9 store 1",
       RestThen(Trial({{50, "0 0 15"}, {10, "0 0 900"}}), Trial({{249, "0 0 1"}, {251, "0 0 99"}}),
                Trial({{60, "0 0 70;0 0 19"}, {61, "0 0 0"}})),
       "freq_idx = 0 sum_data =    5.0000\nfreq_idx = 1 sum_data =    9.0000\n"
       "freq_idx = 2 sum_data =    9.0000\n",
       std::string(1, '\1')},
      {"a trial without events scores 0; the last wins",
       RestThen(Trial(noise_outside, true), Trial({{100, "0 0 12"}}), Trial({{100, "0 0 13"}})),
       "freq_idx = 0 sum_data =    0.0000\nfreq_idx = 1 sum_data =    2.0000\n"
       "freq_idx = 2 sum_data =    3.0000\n",
       std::string(1, '\2')},
  };
  for (const Case& c : cases) {
    // A fresh sandbox for each case keeps the appended node contents of one run out of the next.
    DeviceSandbox box;
    ASSERT_TRUE(box.ok()) << box.error();
    ASSERT_TRUE(MakeDriverNodes(box));
    // The wanted sensor comes last, behind a wake-up accelerometer and a gyro, so picking the
    // first entry or the first accelerometer would fail the test.
    ASSERT_TRUE(WriteDeviceFile(box, std::string(kSensors) + "/list",
                                "1 1 1 acc_wakeup\n2 4 0 gyro\n3 1 0 acc\n"));
    // Sensor 1 delivers only empty reads, so a run that chose it could not print a rest level of
    // 10.
    ASSERT_TRUE(WriteDeviceFile(box, std::string(kSensors) + "/1.events", Trial({}, true)));
    ASSERT_TRUE(WriteDeviceFile(box, std::string(kSensors) + "/3.events", c.events));
    auto run = box.Run({HAPTIC_F0_CALI_PATH});
    ASSERT_TRUE(WIFEXITED(run.status)) << c.what;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << c.what;
    EXPECT_NE(run.out.find("g_sattic_z_average =   10.0000\n"), std::string::npos) << c.what;
    EXPECT_NE(run.out.find(c.scores), std::string::npos) << c.what << "\n" << run.out;
    std::string result;
    ASSERT_TRUE(box.ReadFile(kResult, &result)) << c.what;
    EXPECT_EQ(result, c.result) << c.what;

    std::string state, duration, index, activate;
    box.ReadFile(std::string(kSensors) + "/3.state", &state);
    box.ReadFile("/sys/devices/platform/aw8622/duration", &duration);
    box.ReadFile("/sys/devices/platform/aw8622/index", &index);
    box.ReadFile("/sys/devices/platform/aw8622/activate", &activate);
    // The 1000 is the sampling period in microseconds that the tool passes when it enables the
    // sensor.
    EXPECT_EQ(state, "enable 1000\ndisable\n") << c.what;
    // Three starts append 20000 each, the indexes 7, 8 and 9 follow one another, and every trial
    // appends 1 and then 0 to activate.
    EXPECT_EQ(duration, "200002000020000") << c.what;
    EXPECT_EQ(index, "789") << c.what;
    EXPECT_EQ(activate, "101010") << c.what;

    std::string data_log, abs_log;
    box.ReadFile("/data/aw8622_data_log.txt", &data_log);
    box.ReadFile("/data/aw8622_data_abs_log.txt", &abs_log);
    // 33 is the length of the expected first line, its newline included.
    EXPECT_EQ(data_log.substr(0, 33), "satatic val [0] g  z =   10.0000\n") << c.what;
    // rfind with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(abs_log.rfind("Gz abs val [", 0), 0u) << c.what;
  }
}

TEST(HapticF0CaliSandbox, FailuresAndTheirExitCodes) {
  enum class Break { kNoAccelerometer, kEnableFails, kLogNotWritable, kResultNotWritable };
  struct FailCase {
    const char* what;
    Break fault;
    int exit_code;
    const char* message;
  };
  // 255 is the -1 from RunCalibration cut to eight bits. An unwritable result file is the one
  // failure here that exits 0, since the tool only prints it.
  const FailCase cases[] = {
      {"no non-wake-up accelerometer", Break::kNoAccelerometer, 255, "cat't get sensor climent \n"},
      {"the sensor cannot be enabled", Break::kEnableFails, 255, "enable sensor of type 1 error\n"},
      {"a log cannot be opened", Break::kLogNotWritable, 255,
       "open /data/aw8622_data_abs_log.txt failed\n"},
      {"the result file cannot be opened", Break::kResultNotWritable, 0,
       "open /mnt/vendor/aw8622_f0_info.bin failed \n"},
  };
  for (const FailCase& c : cases) {
    DeviceSandbox box;
    ASSERT_TRUE(box.ok()) << box.error();
    ASSERT_TRUE(MakeDriverNodes(box));
    // With just the wake-up accelerometer listed, the run also shows that the tool does not fall
    // back to it.
    const std::string list =
        c.fault == Break::kNoAccelerometer ? "1 1 1 acc_wakeup\n" : "3 1 0 acc\n";
    ASSERT_TRUE(WriteDeviceFile(box, std::string(kSensors) + "/list", list));
    // Sensor 3 is listed but has no events file in the enable case, and enabling it is expected to
    // fail for that reason.
    if (c.fault != Break::kEnableFails) {
      ASSERT_TRUE(WriteDeviceFile(box, std::string(kSensors) + "/3.events",
                                  RestThen(Trial(), Trial(), Trial())));
    }
    // A folder in the log's place makes the open fail even for root, which permission bits would
    // not do.
    if (c.fault == Break::kLogNotWritable) {
      ASSERT_EQ(mkdir(box.HostPath("/data/aw8622_data_abs_log.txt").c_str(), 0755), 0);
    }
    if (c.fault == Break::kResultNotWritable) {
      ASSERT_EQ(mkdir(box.HostPath(kResult).c_str(), 0755), 0);
    }
    auto run = box.Run({HAPTIC_F0_CALI_PATH});
    ASSERT_TRUE(WIFEXITED(run.status)) << c.what;
    EXPECT_EQ(WEXITSTATUS(run.status), c.exit_code) << c.what;
    EXPECT_NE(run.out.find(c.message), std::string::npos) << c.what << "\n" << run.out;
    std::string activate;
    box.ReadFile("/sys/devices/platform/aw8622/activate", &activate);
    // The three early failures leave the node empty, without even a stop written; the fourth goes
    // through all three trials.
    EXPECT_EQ(activate, c.fault == Break::kResultNotWritable ? "101010" : "")
        << c.what << ": the motor runs only once the sensor is enabled";
  }
}

}  // namespace
