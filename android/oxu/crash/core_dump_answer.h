// The daemon's answers to the core forwarder: the 132-byte core-dump answer
// and the 44-byte completion message it sends back.
#ifndef OXU_CORE_DUMP_ANSWER_H_
#define OXU_CORE_DUMP_ANSWER_H_

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kCoreDumpWrite = 0;    // write the core to path
inline constexpr uint32_t kCoreDumpNotWanted = 1;
inline constexpr uint32_t kCoreDumpSkipped = 2;  // the exception is not reported

struct oxd_core_dump_answer {
  uint32_t status;
  char path[128];  // NUL-terminated, zero-filled; empty unless status 0
};
static_assert(sizeof(oxd_core_dump_answer) == 132, "core-dump answer is 132 bytes");
static_assert(offsetof(oxd_core_dump_answer, path) == 4, "path offset");

struct oxd_core_finish {
  int32_t status;
  char text[40];  // not necessarily terminated
};
static_assert(sizeof(oxd_core_finish) == 44, "completion message is 44 bytes");

#endif  // OXU_CORE_DUMP_ANSWER_H_
