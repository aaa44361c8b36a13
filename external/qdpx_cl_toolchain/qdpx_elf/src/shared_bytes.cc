#include "shared_bytes.h"

#include <algorithm>
#include <functional>

namespace elfimage {

SharedBytes::SharedBytes(std::vector<Contents> contents, std::size_t id_count)
    : block_of_(id_count, kNone), offset_(id_count, 0) {
  // Pointers into different buffers are ordered by std::less only.
  const std::less<const char*> before;
  std::sort(contents.begin(), contents.end(), [&](const Contents& a, const Contents& b) {
    if (a.store != b.store) return before(a.store, b.store);
    if (a.bytes != b.bytes) return before(a.bytes, b.bytes);
    return a.id < b.id;
  });
  members_.reserve(contents.size());
  for (std::size_t i = 0; i < contents.size();) {
    // A block runs on while the next contents start before its end (in the
    // same buffer); contents that merely touch stay apart.
    const Contents& head = contents[i];
    const char* end = head.bytes + head.length;
    std::size_t j = i + 1;
    for (; j < contents.size() && contents[j].store == head.store && before(contents[j].bytes, end); ++j) {
      const char* e = contents[j].bytes + contents[j].length;
      if (before(end, e)) end = e;
    }
    const auto block = static_cast<uint32_t>(blocks_.size());
    blocks_.push_back({head.bytes, static_cast<std::size_t>(end - head.bytes), members_.size(), members_.size() + (j - i)});
    for (std::size_t k = i; k < j; ++k) {
      members_.push_back(contents[k].id);
      block_of_[contents[k].id] = block;
      offset_[contents[k].id] = static_cast<std::size_t>(contents[k].bytes - head.bytes);
    }
    i = j;
  }
}

}  // namespace elfimage
