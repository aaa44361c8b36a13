// The start-up stack a TA task is started with, read back by the task
// runtime stand-in with a parser of its own (not the loader's writer): the
// argument count, argv[0], the auxiliary vector, the environment record and
// the named capabilities. Every word is 32-bit (the TA is a 32-bit task).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace l4rt {

struct Named_cap {
  uint32_t cap;
  std::string name;
};

struct Startup {
  std::string argv0;
  uint32_t kip_ds = 0;       // from the auxiliary record
  uint32_t env[12] = {};     // the environment record
  std::vector<Named_cap> caps;
  std::vector<std::pair<uint32_t, uint32_t>> auxv;
};

// Parses the stack whose bytes [base, base + size) lie at TA address
// stack_lo, starting at the stack pointer sp. Every word read must lie in
// the stack. Empty string on success, else what was wrong.
std::string parse_startup(uint8_t const *base, size_t size, uint32_t stack_lo, uint32_t sp, Startup *out);

}  // namespace l4rt
