// For tests: the launcher configuration of a normal world without the gate:
// the stand-in `normal_world` serving TZ_vfs over a folder, with the
// semaphore and memory services a file client needs. It defines the gates
// a client task is given by name: "vfs" (TZ_vfs), "sem" (TZ_sem), "mcns"
// (memory_client_ns) and "ctl" (nw_control). client_caps() gives a client
// all four.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace nw_test {

struct Standin_world {
  std::string normal_world, tz_sem, memory_client;
  std::string root;  // the normal world's folder
  uint64_t page_pa = 0, page_size = 0;
  bool announced = true;

  std::string config() const {
    return "gate sem\ngate mcns\ngate vfs\ngate ctl\n"
           "task semd " + tz_sem + "\ncap semd TZ_sem sem server\n"
           "task mcns " + memory_client + " ns\ncap mcns memory_client_ns mcns server\n"
           "task nw " + normal_world + " " + root + " " + std::to_string(page_pa) + " " +
           std::to_string(page_size) + (announced ? " announced" : "") +
           "\ncap nw TZ_vfs vfs server\ncap nw nw_control ctl server\n";
  }
  static std::string client_caps(std::string const &task) {
    return "cap " + task + " memory_client_ns mcns\ncap " + task + " nw_control ctl\ncap " + task +
           " TZ_sem sem\ncap " + task + " TZ_vfs vfs\n";
  }
  static std::vector<std::string> services() { return {"semd", "mcns", "nw"}; }
};

}  // namespace nw_test
