// Sections whose contents overlap in memory (headers naming the same bytes
// of a loaded file) are written once: the bytes they span together form one
// block, and each of them lies at a fixed distance into it. A section whose
// contents overlap no other's is a block of its own.
#ifndef QDPX_ELF_SRC_SHARED_BYTES_H_
#define QDPX_ELF_SRC_SHARED_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace elfimage {

struct Contents {
  uint32_t id;        // the section's index
  const char* store;  // the start of the buffer the bytes lie in
  const char* bytes;
  std::size_t length;  // not 0
};

class SharedBytes {
 public:
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

  // ids are below id_count.
  SharedBytes(std::vector<Contents> contents, std::size_t id_count);

  std::size_t block_count() const { return blocks_.size(); }
  // The block holding a section's contents; kNone for a section without.
  uint32_t block_of(uint32_t id) const { return block_of_[id]; }
  // Where in its block a section's contents start.
  std::size_t offset_in_block(uint32_t id) const { return offset_[id]; }
  const char* bytes(uint32_t block) const { return blocks_[block].bytes; }
  std::size_t length(uint32_t block) const { return blocks_[block].length; }
  // The sections of a block, by where their contents start.
  const uint32_t* members_begin(uint32_t block) const { return members_.data() + blocks_[block].first; }
  const uint32_t* members_end(uint32_t block) const { return members_.data() + blocks_[block].last; }

 private:
  struct Block {
    const char* bytes;
    std::size_t length;
    std::size_t first, last;  // its range in members_
  };
  std::vector<Block> blocks_;
  std::vector<uint32_t> members_;
  std::vector<uint32_t> block_of_;
  std::vector<std::size_t> offset_;
};

}  // namespace elfimage

#endif  // QDPX_ELF_SRC_SHARED_BYTES_H_
