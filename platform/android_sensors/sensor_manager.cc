/*
 * Reads the sensor list from a text file under the sensor root when a package first asks for its
 * manager, then hands out pointers into that list and queues that use the same root.
 */
#include "sensor/SensorManager.h"

#include <stdlib.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace android {
namespace {

std::string SensorRoot() {
  const char* root = getenv("QV_SENSOR_ROOT");
  return root != nullptr && *root != '\0' ? root : "/dev/__sensors__";
}

}  // namespace

SensorManager& SensorManager::getInstanceForPackage(const std::string& package) {
  static std::mutex lock;
  static std::map<std::string, std::unique_ptr<SensorManager>> managers;
  std::lock_guard<std::mutex> guard(lock);
  // A first request creates an empty slot, filled under the lock, so two threads cannot build two
  // managers for one package.
  auto& manager = managers[package];
  if (!manager) manager.reset(new SensorManager(SensorRoot()));
  return *manager;
}

SensorManager::SensorManager(std::string root) : root_(std::move(root)) {
  std::ifstream in(root_ + "/list");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    int32_t handle, type, wake_up;
    std::string name;
    if (!(fields >> handle >> type >> wake_up >> name)) continue;
    sensors_.emplace_back(handle, type, wake_up != 0, name);
  }
  // Pointers are taken only once sensors_ is complete, since growing the vector may move its
  // elements and leave earlier pointers dangling.
  for (const Sensor& sensor : sensors_) list_.push_back(&sensor);
}

ssize_t SensorManager::getSensorList(Sensor const* const** list) {
  *list = list_.data();
  return static_cast<ssize_t>(list_.size());
}

std::unique_ptr<SensorEventQueue> SensorManager::createEventQueue() {
  return std::make_unique<SensorEventQueue>(root_);
}

}  // namespace android
