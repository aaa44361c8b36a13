/*
 * Measures how strongly the device shakes at each of three drive indexes and stores the number of
 * the strongest trial. RunCalibration opens the logs and the sensor queue, averages a rest
 * reading, then records one trial per index through TakeSamples. Scoring starts only after the
 * last trial is recorded, and every score uses the same rest level. The setup failures return
 * before the motor is first driven.
 */
#include "f0_calibration.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include <sensor/SensorManager.h>

#include "f0_score.h"
#include "haptic_nodes.h"

namespace haptic {
namespace {

using android::ASensorEvent;
using android::Sensor;
using android::SensorEventQueue;

constexpr char kPackage[] = "Sensor fw Test";
constexpr char kDataLog[] = "/data/aw8622_data_log.txt";
constexpr char kAbsLog[] = "/data/aw8622_data_abs_log.txt";
// 1000 microseconds asks for 1000 events a second, so at one event per read a trial of 300 samples
// takes about 0.3 seconds.
constexpr int kSamplingPeriodUs = 1000;
constexpr size_t kRestSamples = 80;
constexpr size_t kTrialSamples = 300;
// Trials 0, 1 and 2 drive indexes 7, 8 and 9. The stored result is the trial number, not the drive
// index.
constexpr int kFirstIndex = 7;
constexpr int kTrials = 3;
constexpr size_t kEventsPerRead = 16;
constexpr useconds_t kPauseAfterTrialUs = 5000;

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Opens a log with mode "w+", refusing a planted link.
File OpenLog(const char* path) {
  // fdopen does not truncate, even with "w+", so O_TRUNC here is what empties an old log.
  int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "w+");
  // The FILE owns the descriptor only once fdopen has succeeded, so a failure must close it here.
  if (file == nullptr) close(fd);
  return File(file);
}

// Takes the first match in list order; a zero or negative count skips the loop and gives null.
const Sensor* FindAccelerometer(android::SensorManager& manager) {
  Sensor const* const* list = nullptr;
  ssize_t count = manager.getSensorList(&list);
  for (ssize_t i = 0; i < count; ++i) {
    if (list[i]->getType() == android::ASENSOR_TYPE_ACCELEROMETER && !list[i]->isWakeUpSensor()) {
      return list[i];
    }
  }
  return nullptr;
}

// One sample per read: the z value of the read's last accelerometer event,
// 0 when the read delivered none.
std::vector<float> TakeSamples(SensorEventQueue& queue, size_t count, const char* format,
                               FILE* log) {
  // A slot that gets no event keeps 0, the value TrialScore skips, so sample numbers stay in step
  // with reads.
  std::vector<float> samples(count, 0.0f);
  ASensorEvent events[kEventsPerRead];
  for (size_t i = 0; i < count; ++i) {
    // A failed wait uses up its slot, so the loop ends after count tries even when the sensor
    // stays silent.
    if (queue.waitForEvent() < 0) continue;
    ssize_t n = queue.read(events, kEventsPerRead);
    if (n <= 0) continue;
    for (ssize_t e = 0; e < n; ++e) {
      // Other events, such as the flush-complete event that flush() brings about, do not become
      // samples.
      if (events[e].type != android::ASENSOR_TYPE_ACCELEROMETER) continue;
      fprintf(log, format, static_cast<int>(i), events[e].data[2]);
      // A later event in the same read overwrites this one: z values 70 and then 19 leave 19,
      // though both are logged.
      samples[i] = events[e].data[2];
    }
    queue.sendAck(events, static_cast<int>(n));
  }
  return samples;
}

}  // namespace

int RunCalibration() {
  android::SensorManager& manager = android::SensorManager::getInstanceForPackage(kPackage);
  std::unique_ptr<SensorEventQueue> queue = manager.createEventQueue();
  File data_log = OpenLog(kDataLog);
  if (!data_log) {
    printf("open %s failed\n", kDataLog);
    // Returned from main, -1 becomes exit status 255.
    return -1;
  }
  File abs_log = OpenLog(kAbsLog);
  if (!abs_log) {
    printf("open %s failed\n", kAbsLog);
    return -1;
  }
  if (!queue) {
    printf("createEventQueue returned NULL\n");
    return 0;
  }
  const Sensor* accelerometer = FindAccelerometer(manager);
  if (accelerometer == nullptr) {
    // Nothing to enable: there is no calibration without the sensor.
    printf("cat't get sensor climent \n");
    return -1;
  }
  if (queue->enableSensor(accelerometer, kSamplingPeriodUs) != 0) {
    printf("enable sensor of type %d error\n", android::ASENSOR_TYPE_ACCELEROMETER);
    return -1;
  }

  queue->flush();
  std::vector<float> rest =
      TakeSamples(*queue, kRestSamples, "satatic val [%d] g  z = %9.4f\n", data_log.get());
  const float rest_level = RestLevel(rest);
  printf("g_sattic_z_average = %9.4f\n", rest_level);

  std::vector<std::vector<float>> trials;
  for (int trial = 0; trial < kTrials; ++trial) {
    // A failed start is only reported. The trial is recorded all the same, so trials keeps one
    // entry per index for the scoring loop.
    if (aw8622_shock_ctrl(kFirstIndex + trial) != 0) printf("aw8622_shorck_ctrl failed\n");
    printf(" start cali idx = %d\n", trial);
    queue->flush();
    trials.push_back(
        TakeSamples(*queue, kTrialSamples, "val [%d] g  z = %9.4f\n", data_log.get()));
    if (aw8622_shock_ctrl(0) != 0) printf("aw8622_shorck_ctrl failed\n");
    usleep(kPauseAfterTrialUs);  // let the motor come to rest
  }

  std::vector<float> scores;
  for (int trial = 0; trial < kTrials; ++trial) {
    scores.push_back(TrialScore(trials[trial], rest_level, abs_log.get()));
    printf("freq_idx = %d sum_data = %9.4f\n", trial, scores.back());
  }
  float best = 0;
  const size_t winner = Winner(scores, &best);
  printf("max_freq_idx = %zu, max_abs_data_sum = %9.4f\n", winner, best);
  // A failed write is printed by the called function and leaves the exit code at 0.
  write_int_to_file_by_bin(kResultFile, static_cast<int>(winner));

  int status = queue->disableSensor(accelerometer);
  if (status != 0) {
    printf("disableSensor() for '%s'failed (%d)\n", "acc", status);
  }
  return 0;
}

}  // namespace haptic
