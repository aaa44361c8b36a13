// A sensor as the sensor service lists it.
#pragma once

#include <stdint.h>

#include <string>

namespace android {

enum : int32_t {
  ASENSOR_TYPE_ACCELEROMETER = 1,
};

// One event: data[0..2] are x, y and z for motion sensors.
struct ASensorEvent {
  int32_t sensor;  // handle
  int32_t type;
  int64_t timestamp;
  float data[16];
};

class Sensor {
 public:
  Sensor(int32_t handle, int32_t type, bool wake_up, std::string name)
      : handle_(handle), type_(type), wake_up_(wake_up), name_(std::move(name)) {}
  int32_t getHandle() const { return handle_; }
  int32_t getType() const { return type_; }
  bool isWakeUpSensor() const { return wake_up_; }
  const std::string& getName() const { return name_; }

 private:
  int32_t handle_;
  int32_t type_;
  bool wake_up_;
  std::string name_;
};

}  // namespace android
