// A generator: one listening socket of the daemon and how its events are
// served. Servers create theirs on the heap; they live for the process.
#ifndef OXU_REPORT_GENERATOR_H_
#define OXU_REPORT_GENERATOR_H_

#include <cstdint>

inline constexpr uint8_t kGeneratorFork = 1 << 0;   // one worker per connection
inline constexpr uint8_t kGeneratorWatch = 1 << 1;  // poll fd for input

struct oxd_report_generator {
  int32_t fd;
  uint8_t flags;
  void (*handler)(int connection);
  void (*worker_exit)(oxd_report_generator* generator);  // may be null
  int (*event_arrived)(oxd_report_generator* generator);  // connection or -1
};

// The creation functions of the daemon's servers, in table order. Each
// returns null (having logged why) when its server cannot be created.
oxd_report_generator* rttd_create_generator();
oxd_report_generator* oxd_process_create_generator();
oxd_report_generator* debuggerd_create_generator();
oxd_report_generator* broadcast_create_generator();

#endif  // OXU_REPORT_GENERATOR_H_
