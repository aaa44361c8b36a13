// A client's queue of sensor events.
#pragma once

#include <stdio.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "sensor/Sensor.h"

namespace android {

class SensorEventQueue {
 public:
  explicit SensorEventQueue(std::string root) : root_(std::move(root)) {}
  ~SensorEventQueue();
  SensorEventQueue(const SensorEventQueue&) = delete;
  SensorEventQueue& operator=(const SensorEventQueue&) = delete;

  // 0 or a negative errno.
  int enableSensor(const Sensor* sensor, int32_t sampling_period_us);
  int disableSensor(const Sensor* sensor);
  // Returns once events may be read (1), or a negative errno.
  int waitForEvent() const;
  // Up to count events into events; the number read, 0 when there were none.
  ssize_t read(ASensorEvent* events, size_t count);
  void sendAck(const ASensorEvent* events, int count);
  int flush();

 private:
  void RecordState(const std::string& text) const;

  std::string root_;
  const Sensor* enabled_ = nullptr;
  FILE* events_ = nullptr;
};

}  // namespace android
