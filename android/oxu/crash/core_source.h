// Where the core dump reads a process from: its threads and their
// registers, its map text, auxiliary vector, names and memory. The live
// source holds a running process still with ptrace; tests give recorded
// sources (another architecture's registers and memory, say).
#ifndef OXU_CORE_SOURCE_H_
#define OXU_CORE_SOURCE_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core_arch.h"

class CoreSource {
 public:
  virtual ~CoreSource() = default;
  virtual const oxd_core_arch& arch() const = 0;
  virtual pid_t tgid() const = 0;
  virtual pid_t ppid() const = 0;
  // The threads to dump, the main thread first.
  virtual const std::vector<pid_t>& threads() const = 0;
  // The thread's NT_PRSTATUS register block; false (errno set) when unread.
  virtual bool registers(pid_t tid, std::string* regs) const = 0;
  virtual std::string comm() const = 0;     // "" when unknown
  virtual std::string cmdline() const = 0;  // NUL-separated arguments
  virtual std::string maps() const = 0;
  // At most 320 bytes; false with the reason in *error.
  virtual bool auxv(std::string* bytes, std::string* error) const = 0;
  // Reads length bytes at address; the count read, -1 on failure.
  virtual ssize_t read(uint64_t address, void* buffer, size_t length) const = 0;
};

#endif  // OXU_CORE_SOURCE_H_
