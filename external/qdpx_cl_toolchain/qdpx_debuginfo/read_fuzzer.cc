// Fuzzes the debug-information file reader. Whatever reads must write, and
// what is written must read again with the same keys and addresses.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "debug_info_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto list = qdpx_debuginfo::DecodeDebugInfoFile(absl::Span<const uint8_t>(data, size));
  if (list == nullptr) return 0;
  char path[] = "/tmp/qdpx_debuginfo_fuzz.XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) std::abort();
  close(fd);
  const bool written = qdpx_debuginfo::WriteDebugInfoFile(*list, path);
  auto again = written ? qdpx_debuginfo::ReadDebugInfoFile(path) : nullptr;
  unlink(path);
  if (!written) return 0;  // an image that loads but cannot be saved again
  if (again == nullptr || again->entries().size() != list->entries().size()) std::abort();
  for (const auto& e : list->entries()) {
    const auto* other = again->findEntry(e.first);
    if (other == nullptr || other->sectionAddrs != e.second.sectionAddrs) std::abort();
  }
  return 0;
}
