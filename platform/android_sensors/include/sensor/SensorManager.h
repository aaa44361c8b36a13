// The client's view of the sensor service: its sensor list and new event
// queues.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "sensor/Sensor.h"
#include "sensor/SensorEventQueue.h"

namespace android {

class SensorManager {
 public:
  // The manager for a client package; one per package and process.
  static SensorManager& getInstanceForPackage(const std::string& package);

  // Points *list at the sensors; returns their count.
  ssize_t getSensorList(Sensor const* const** list);
  std::unique_ptr<SensorEventQueue> createEventQueue();

 private:
  explicit SensorManager(std::string root);

  std::string root_;
  std::vector<Sensor> sensors_;
  std::vector<const Sensor*> list_;
};

}  // namespace android
