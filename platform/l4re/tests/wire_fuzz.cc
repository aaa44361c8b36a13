// Messages arrive from other tasks: their decoder must reject every
// malformed one and take exactly the descriptors it was given.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "../src/wire_message.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size) {
  if (size < 1) return 0;
  // The first byte chooses how many descriptors came with the bytes: up to
  // the 63 of a message whose every item carries two, after its channel.
  std::vector<int> fds;
  for (unsigned i = 0; i < (data[0] & 63u); ++i) fds.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
  l4host::Message m;
  bool ok = l4host::decode_message(data + 1, size - 1, fds, m);
  // Whatever the outcome, no descriptor is left behind in the caller's list.
  if (!fds.empty()) __builtin_trap();
  if (ok && (m.hdr.nwords > l4host::kMaxWords || m.hdr.nitems > l4host::kMaxItems)) __builtin_trap();
  return 0;
}
