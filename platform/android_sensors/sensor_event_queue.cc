/*
 * Plays a sensor's events from a text file and logs what the client does to a second one. Enabling
 * a sensor opens its ".events" file and appends to its ".state" file; each read then takes one
 * line as a batch, until disabling closes the file. A queue serves one sensor at a time.
 */
#include "sensor/SensorEventQueue.h"

#include <errno.h>
#include <fcntl.h>

#include <fstream>
#include <sstream>

namespace android {
namespace {

std::string HandlePath(const std::string& root, const Sensor* sensor, const char* suffix) {
  return root + "/" + std::to_string(sensor->getHandle()) + suffix;
}

}  // namespace

SensorEventQueue::~SensorEventQueue() {
  if (events_ != nullptr) fclose(events_);
}

// The path comes from enabled_, so enabling sets that field before the call and disabling clears
// it after.
void SensorEventQueue::RecordState(const std::string& text) const {
  std::ofstream(HandlePath(root_, enabled_, ".state"), std::ios::app) << text << "\n";
}

int SensorEventQueue::enableSensor(const Sensor* sensor, int32_t sampling_period_us) {
  if (sensor == nullptr) return -EINVAL;
  if (enabled_ != nullptr) return -EBUSY;
  events_ = fopen(HandlePath(root_, sensor, ".events").c_str(), "re");
  if (events_ == nullptr) return -ENODEV;
  // The pointer is kept, not a copy, so the sensor must outlive its time in the queue.
  enabled_ = sensor;
  RecordState("enable " + std::to_string(sampling_period_us));
  return 0;
}

int SensorEventQueue::disableSensor(const Sensor* sensor) {
  if (sensor == nullptr || sensor != enabled_) return -EINVAL;
  RecordState("disable");
  fclose(events_);
  events_ = nullptr;
  enabled_ = nullptr;
  return 0;
}

int SensorEventQueue::waitForEvent() const { return enabled_ != nullptr ? 1 : -EINVAL; }

ssize_t SensorEventQueue::read(ASensorEvent* events, size_t count) {
  if (events_ == nullptr) return -EINVAL;
  char* line = nullptr;
  size_t capacity = 0;
  // One call consumes one line, with events parted by ';'. With count 4, "1 2 3;x;4 5 6" yields
  // two events, as "x" has no three numbers. An empty line or the end of the file yields 0.
  ssize_t length = getline(&line, &capacity, events_);
  std::string text = length > 0 ? std::string(line, static_cast<size_t>(length)) : "";
  free(line);
  std::istringstream batch(text);
  size_t n = 0;
  for (std::string one; n < count && std::getline(batch, one, ';');) {
    std::istringstream values(one);
    ASensorEvent event{};
    if (!(values >> event.data[0] >> event.data[1] >> event.data[2])) continue;
    event.sensor = enabled_->getHandle();
    event.type = enabled_->getType();
    events[n++] = event;
  }
  return static_cast<ssize_t>(n);
}

void SensorEventQueue::sendAck(const ASensorEvent*, int) {}

int SensorEventQueue::flush() { return enabled_ != nullptr ? 0 : -EINVAL; }

}  // namespace android
